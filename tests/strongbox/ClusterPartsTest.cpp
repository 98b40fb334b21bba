// The pieces a server of a cluster is made of, without Redis: member numbers,
// the codecs of room events and room states, the channel's messages, the order
// of a room's feed, and the Redis address.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "TestPackets.h"
#include "strongbox/MemberNumbers.h"
#include "strongbox/RedisAddress.h"
#include "strongbox/RoomEvent.h"
#include "strongbox/RoomFeed.h"

namespace strongbox::test {
namespace {

// Numbers start at 120 and fresh ones are handed out before any given back; releasing a number
// never taken, like 999, changes nothing.
TEST(MemberNumbersTest, FreshNumbersFirstThenTheOldestGivenBack) {
  MemberNumbers numbers;
  EXPECT_EQ(numbers.Take(), 120u);
  EXPECT_EQ(numbers.Take(), 121u);
  numbers.Release(120);
  numbers.Release(999);  // never given: nothing happens
  EXPECT_EQ(numbers.Take(), 122u) << "a number comes back only once the fresh ones are spent";
  std::set<uint32_t> seen = {121, 122};
  // Takes until every fresh number is out: with 120 given back and not reused, seen reaching kLast
  // - kFirst entries leaves only given-back numbers, and each taken one must be new and fit in 16
  // bits.
  while (seen.size() < MemberNumbers::kLast - MemberNumbers::kFirst) {
    const std::optional<uint32_t> n = numbers.Take();
    ASSERT_TRUE(n.has_value());
    ASSERT_LE(*n, 0xFFFFu);
    ASSERT_TRUE(seen.insert(*n).second) << *n;
  }
  numbers.Release(300);
  numbers.Release(200);
  // Given-back numbers return in the order they were released: 120 first, then 300, then 200.
  EXPECT_EQ(numbers.Take(), 120u) << "given back first";
  EXPECT_EQ(numbers.Take(), 300u);
  EXPECT_EQ(numbers.Take(), 200u);
  EXPECT_EQ(numbers.Take(), std::nullopt) << "every number is in use";
}

TEST(RoomEventTest, EveryKindComesBackAsItWent) {
  FileRecord record;
  record.name = MakeRecordName("lesson one.pgx");
  record.owner = 130;
  record.view = 7;
  record.size = 4096;
  record.keeper = 131;
  // Spaces in the names and the '&4096' suffix must survive encoding and decoding unchanged.
  record.storedName = "0123456789abcdef0123456789abcdef.a b";
  record.serverName = record.storedName + "&4096";
  const Bytes packet = Wrap(0x6F, ActionBody(7, 1, 130, {2, 0}));
  const std::string_view packetText(reinterpret_cast<const char*>(packet.data()), packet.size());
  struct Case {
    RoomEvent event;
  } cases[] = {
      {{RoomEvent::Kind::kRelay, 0xfedcba9876543210, 17, 130, false, 0, 0, packetText, nullptr}},
      {{RoomEvent::Kind::kAddressed, 1, 18, 131, true, 0, 0, packetText, nullptr}},
      {{RoomEvent::Kind::kStored, 2, 19, 131, false, 0, 0, {}, &record}},
      {{RoomEvent::Kind::kJoin, 3, 44, 65535, false, 0x0102, 0x0123456789abcdef, {}, nullptr}},
      {{RoomEvent::Kind::kLeave, 4, 0, 120, false, 0, 0, {}, nullptr}},
  };
  for (const Case& c : cases) {
    // The kind's value is a character, which names the case in failures.
    SCOPED_TRACE(static_cast<char>(c.event.kind));
    std::string bytes;
    EncodeRoomEvent(c.event, &bytes);
    DecodedEvent decoded;
    ASSERT_TRUE(DecodeRoomEvent(bytes, &decoded)) << bytes;
    const RoomEvent& e = decoded.event;
    EXPECT_EQ(e.kind, c.event.kind);
    EXPECT_EQ(e.node, c.event.node);
    EXPECT_EQ(e.serial, c.event.serial);
    EXPECT_EQ(e.member, c.event.member);
    EXPECT_EQ(e.fromLink, c.event.fromLink);
    EXPECT_EQ(e.flags, c.event.flags);
    EXPECT_EQ(e.linkDigest, c.event.linkDigest);
    EXPECT_EQ(e.packet, c.event.packet);
    ASSERT_EQ(e.record != nullptr, c.event.record != nullptr);
    if (e.record) {
      EXPECT_EQ(e.record->name, record.name);
      EXPECT_EQ(e.record->storedName, record.storedName);
      EXPECT_EQ(e.record->serverName, record.serverName);
      EXPECT_EQ(e.record->owner, record.owner);
      EXPECT_EQ(e.record->view, record.view);
      EXPECT_EQ(e.record->size, record.size);
      EXPECT_EQ(e.record->keeper, record.keeper);
    }
  }
  // The functions in Redis write joins and leaves themselves, in this form.
  DecodedEvent fromRedis;
  // The text form is a kind letter, a 16-digit hex node, the serial, the member, one more number
  // and a 16-digit hex digest, ending in a newline; here node 0xff, serial 12, member 300, digest
  // 0xabc.
  ASSERT_TRUE(DecodeRoomEvent("J 00000000000000ff 12 300 1 0000000000000abc\n", &fromRedis));
  EXPECT_EQ(fromRedis.event.member, 300u);
  EXPECT_EQ(fromRedis.event.linkDigest, 0xabcu);
}

TEST(RoomEventTest, WhatIsNotAnEventIsRefused) {
  const Bytes packet = Wrap(0x6F, ActionBody(7, 1, 130, {2, 0}));
  const std::string whole(packet.begin(), packet.end());
  const char* cases[] = {
      "",
      "R 0000000000000001 1 120 0",                          // no line end
      "X 0000000000000001 1 120\n",                          // no such kind
      "L 000000000000001 1 120\n",                           // node of 15 digits
      "L 000000000000000G 1 120\n",                          // not hexadecimal
      "L 0000000000000001 1 -120\n",                         // not a number
      "L 0000000000000001 1 99999999999\n",                  // beyond 32 bits
      "L 0000000000000001 1 120 7\n",                        // a field too many
      "L 0000000000000001 1 120\nbytes",                     // a payload it has none of
      "R 0000000000000001 1 120 2\n",                        // link neither 0 nor 1
      "J 0000000000000001 1 120 1\n",                        // no digest
      "S 0000000000000001 1 120\n\x01",                      // a record cut short
  };
  for (const char* text : cases) {
    DecodedEvent decoded;
    EXPECT_FALSE(DecodeRoomEvent(text, &decoded)) << text;
  }
  // A relay carries one whole packet: not less, not more.
  DecodedEvent decoded;
  // After the header line a relay must hold exactly one framed packet: one byte less or one byte
  // more is refused.
  EXPECT_TRUE(DecodeRoomEvent("R 0000000000000001 1 120 0\n" + whole, &decoded));
  EXPECT_FALSE(DecodeRoomEvent("R 0000000000000001 1 120 0\n" + whole.substr(0, whole.size() - 1), &decoded));
  EXPECT_FALSE(DecodeRoomEvent("R 0000000000000001 1 120 0\n" + whole + "x", &decoded));
}

TEST(RoomStateTest, AStateComesBackAsItWentAndDamageIsRefused) {
  RoomState state;
  state.text = "maths";
  // The state carries the text, the saved state bytes, the saved packet, members with their
  // digests, and files: one stored here and one known only by its URL, with an empty stored name.
  state.savedState = {10, 0, 30, 0, 120, 0, 0, 0};
  const Bytes page = Wrap(0x6F, ActionBody(7, 1, 120, {2, 0}));
  state.savedPacket.assign(page.begin(), page.end());
  state.members = {{120, 1, 1, 0xabc}, {65535, 2, 2, 0}};
  FileRecord record;
  record.storedName = "0123456789abcdef0123456789abcdef.pgx";
  record.serverName = record.storedName + "&5";
  record.keeper = 120;
  state.files.push_back(record);
  record.storedName.clear();
  record.serverName = "http://example.org/a.pgx";
  state.files.push_back(record);
  const std::string bytes = EncodeRoomState(state);
  const std::optional<RoomState> back = DecodeRoomState(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->text, state.text);
  EXPECT_EQ(back->savedState, state.savedState);
  EXPECT_EQ(back->savedPacket, state.savedPacket);
  ASSERT_EQ(back->members.size(), 2u);
  EXPECT_EQ(back->members[1].number, 65535u);
  EXPECT_EQ(back->members[0].linkDigest, 0xabcu);
  ASSERT_EQ(back->files.size(), 2u);
  EXPECT_EQ(back->files.back().serverName, "http://example.org/a.pgx");
  // Every cut is refused, and so is anything after the end.
  for (size_t size = 0; size < bytes.size(); ++size)
    EXPECT_FALSE(DecodeRoomState(bytes.substr(0, size)).has_value()) << size;
  EXPECT_FALSE(DecodeRoomState(bytes + "x").has_value());
}

// A message is one line (a 16-digit hex epoch, the sequence number of its first event and one
// length per event) followed by the events back to back; '7 3 1 2' splits 'abcdef' into 'abc', 'd'
// and 'ef' from sequence 7.
TEST(ChannelMessageTest, EpochSequenceAndEvents) {
  struct Case {
    std::string text;
    bool valid;
    uint64_t seq;
    std::vector<std::string> events;
  } cases[] = {
      {"00000000000000ab 42 25\nL 0000000000000001 0 120\n", true, 42, {"L 0000000000000001 0 120\n"}},
      {"00000000000000ab 7 3 1 2\nabcdef", true, 7, {"abc", "d", "ef"}},
      {std::string("00000000000000ab 1 2 1\n\n\0\n", 26), true, 1, {std::string("\n\0", 2), "\n"}},
      {"00000000000000ab 1 3 1\nabc", false, 0, {}},     // the lengths go past the bytes
      {"00000000000000ab 1 2\nabc", false, 0, {}},       // bytes after the last event
      {"00000000000000ab 1 0 3\nabc", false, 0, {}},     // no event is empty
      {"00000000000000ab 1 3 \nabc", false, 0, {}},
      {"00000000000000ab 1 3  \nabc", false, 0, {}},
      {"00000000000000ab 1  3\nabc", false, 0, {}},
      {"00000000000000ab 1\nabc", false, 0, {}},         // no length
      {"00000000000000ab 1 x\nabc", false, 0, {}},
      {"00000000000000ab 1 -3\nabc", false, 0, {}},
      {"00000000000000ab 1 3", false, 0, {}},            // no line end
      {"00000000000000ab 0 1\nx", false, 0, {}},         // sequences start at 1
      {"00000000000000ab -1 1\nx", false, 0, {}},
      {"00000000000000ab 18446744073709551615 1 1\nxy", false, 0, {}},  // the second number would wrap
      {"ab 1 1\nx", false, 0, {}},
      {"beat", false, 0, {}},
  };
  // Lengths frame the events, so an event may hold newlines and NULs, as in the 26-byte case; each
  // event must be non-empty, the lengths must use all the bytes, and single spaces alone separate
  // the numbers.
  for (const Case& c : cases) {
    ChannelMessage message;
    ASSERT_EQ(ParseChannelMessage(c.text, &message), c.valid) << c.text;
    if (!c.valid) continue;
    // Every valid case here shares epoch 0xab.
    EXPECT_EQ(message.epoch, 0xabu);
    EXPECT_EQ(message.seq, c.seq);
    EXPECT_EQ(std::vector<std::string>(message.events.begin(), message.events.end()), c.events) << c.text;
  }
}

// A feed and what it handed on: at once when offered (the next one, with
// nothing waiting), or by Next().
struct Fed {
  RoomFeed feed;
  // Sequence numbers handed on, in order, whether at once by Offer or later through Next; Drain
  // empties it.
  std::vector<uint64_t> handed;

  void Offer(uint64_t epoch, uint64_t seq) {
    // Each event's text is 'e' and its sequence, so Drain can check that Next pairs every number
    // with its own event.
    if (feed.Offer(epoch, seq, "e" + std::to_string(seq))) handed.push_back(seq);
  }
  // Everything handed on since the last call.
  std::vector<uint64_t> Drain() {
    // Next yields (sequence, text) pairs until the feed has nothing ready to hand on.
    while (auto next = feed.Next()) {
      EXPECT_EQ(next->second, "e" + std::to_string(next->first));
      handed.push_back(next->first);
    }
    std::vector<uint64_t> out;
    out.swap(handed);
    return out;
  }
};

// Log entries from `from` to `to`, both included, in the same 'e' plus sequence form as Offer
// uses.
std::vector<std::pair<uint64_t, std::string>> Log(uint64_t from, uint64_t to) {
  std::vector<std::pair<uint64_t, std::string>> entries;
  for (uint64_t seq = from; seq <= to; ++seq) entries.emplace_back(seq, "e" + std::to_string(seq));
  return entries;
}

TEST(RoomFeedTest, InOrderOnceEachWhateverComesTwiceOrEarly) {
  Fed f;
  f.Offer(7, 1);  // before it starts: held
  EXPECT_TRUE(f.Drain().empty());
  // Start(7, 0, 0) lets the held sequence 1 follow at once; afterwards a repeated 2 and an old 1
  // are dropped.
  f.feed.Start(7, 0, 0);
  EXPECT_EQ(f.Drain(), std::vector<uint64_t>({1}));
  f.Offer(7, 2);
  f.Offer(7, 2);
  f.Offer(7, 1);
  EXPECT_EQ(f.Drain(), std::vector<uint64_t>({2}));
  EXPECT_TRUE(f.feed.CaughtUp());
  EXPECT_FALSE(f.feed.Gap().has_value());
}

TEST(RoomFeedTest, AGapIsReadFromTheLog) {
  Fed f;
  f.feed.Start(7, 10, 10);
  // Started at 10 with 10 as its third argument, the feed sees 14 and asks the log for 11 to 13,
  // handing nothing on meanwhile.
  f.Offer(7, 14);
  EXPECT_TRUE(f.Drain().empty());
  ASSERT_TRUE(f.feed.Gap().has_value());
  EXPECT_EQ(*f.feed.Gap(), std::make_pair(uint64_t{11}, uint64_t{13}));
  EXPECT_FALSE(f.feed.CaughtUp());
  // Half of it, then the rest; what comes meanwhile waits its turn.
  f.feed.OfferLog(11, Log(11, 12));
  f.Offer(7, 15);
  EXPECT_EQ(f.Drain(), std::vector<uint64_t>({11, 12}));
  EXPECT_EQ(*f.feed.Gap(), std::make_pair(uint64_t{13}, uint64_t{13}));
  f.feed.OfferLog(99, Log(13, 13));  // an answer to another question: ignored
  f.feed.OfferLog(13, Log(13, 13));
  // Once 13 arrives the held 14 and 15 follow in order and the feed is caught up.
  EXPECT_EQ(f.Drain(), std::vector<uint64_t>({13, 14, 15}));
  EXPECT_TRUE(f.feed.CaughtUp());
  f.Offer(7, 16);
  EXPECT_EQ(f.Drain(), std::vector<uint64_t>({16}));
}

TEST(RoomFeedTest, AFeedThatStartsBehindTheHeadReadsUpToIt) {
  Fed f;
  // Third argument 6 ahead of 3: the feed asks for 4 to 6 right away, and 7 waits until they
  // arrive.
  f.feed.Start(7, 3, 6);
  EXPECT_EQ(*f.feed.Gap(), std::make_pair(uint64_t{4}, uint64_t{6}));
  f.Offer(7, 7);  // not the next one while 4 to 6 are missing
  f.feed.OfferLog(4, Log(4, 6));
  EXPECT_EQ(f.Drain(), std::vector<uint64_t>({4, 5, 6, 7}));
  EXPECT_TRUE(f.feed.CaughtUp());
}

TEST(RoomFeedTest, WhatTheLogNoLongerHasOrAnotherEpochAskForTheStateAgain) {
  struct Case {
    const char* what;
    void (*act)(Fed&);
    bool tooOld, otherEpoch;
  } cases[] = {
      {"the log starts later", [](Fed& f) { f.feed.OfferLog(11, Log(12, 13)); }, true, false},
      {"the log is empty", [](Fed& f) { f.feed.OfferLog(11, {}); }, true, false},
      {"a message of another epoch", [](Fed& f) { f.Offer(8, 15); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fed f;
    f.feed.Start(7, 10, 10);
    f.Offer(7, 14);
    // A log answer starting after 11, or an empty one, cannot fill the gap and sets TooOld; a
    // message of epoch 8 sets OtherEpoch; either way the feed drops its gap and is not caught up.
    c.act(f);
    EXPECT_EQ(f.feed.TooOld(), c.tooOld);
    EXPECT_EQ(f.feed.OtherEpoch(), c.otherEpoch);
    EXPECT_FALSE(f.feed.CaughtUp());
    EXPECT_FALSE(f.feed.Gap().has_value());
    EXPECT_TRUE(f.Drain().empty() || c.tooOld);
    // Started again (from a saved state) it goes on.
    f.feed.Start(c.otherEpoch ? 8 : 7, 13, 14);
    EXPECT_EQ(f.Drain(), c.otherEpoch ? std::vector<uint64_t>() : std::vector<uint64_t>({14}));
  }
}

TEST(RedisAddressTest, WhatIsAcceptedAndWhatIsRefused) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    int port, db;
  } cases[] = {
      {"redis://127.0.0.1:6380", true, "127.0.0.1", 6380, 0},
      {"redis://cache.school.example/3", true, "cache.school.example", 6379, 3},
      {"redis://localhost:1/15", true, "localhost", 1, 15},
      {"http://127.0.0.1:6380", false, "", 0, 0},
      {"redis://", false, "", 0, 0},
      {"redis://h:0", false, "", 0, 0},
      {"redis://h:65536", false, "", 0, 0},
      {"redis://h:x", false, "", 0, 0},
      {"redis://h/16", false, "", 0, 0},
      {"redis://h/", false, "", 0, 0},
      {"redis://user:secret@h:6379", false, "", 0, 0},
      {"redis://h;rm:1", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<RedisAddress> address = ParseRedisAddress(c.text, &error);
    ASSERT_EQ(address.has_value(), c.valid) << c.text;
    if (!address) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->db, c.db);
  }
}

}  // namespace
}  // namespace strongbox::test
