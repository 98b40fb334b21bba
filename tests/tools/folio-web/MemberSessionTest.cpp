// One browser's member session: the login it sends, the answers that admit or
// refuse it, and which packets after the welcome are the server's greeting.
#include <gtest/gtest.h>

#include "TestPackets.h"
#include "gateway/MemberSession.h"
#include "protocol/Action.h"
#include "protocol/Packet.h"
#include "protocol/Session.h"

namespace gateway {
namespace {

using strongbox::test::ActionBody;
using strongbox::test::AnnounceBody;
using strongbox::test::Body;
using strongbox::test::Bytes;
using strongbox::test::Wrap;

// Drives MemberSession as a gateway connection would: a session built with a room number, a
// browser's token and a host name produces its login packet, then takes the server's bytes through
// Receive. Receive reports admission, refusal and every later packet through the Events callbacks,
// which Seen collects for comparison. Every test calls Login before Receive, since the session
// waits for a reply only once it has sent the login. The greeting test feeds the same stream whole
// and then one byte at a time, so marking cannot depend on how reads are split.
struct Seen {
  std::vector<std::pair<uint8_t, bool>> packets;  // type, greeting
  int admitted = 0;
  // -1 means no refusal was reported; admitted cases expect it to stay -1.
  int refusedWith = -1;
  // The callbacks capture this, so the Seen must outlive every Receive call that is given these
  // events.
  MemberSession::Events Events() {
    MemberSession::Events e;
    e.admitted = [this](const protocol::LoginReply&) { ++admitted; };
    e.refused = [this](uint16_t reason) { refusedWith = reason; };
    // Only the packet's type and its greeting mark are kept; the length passed in is not checked
    // here.
    e.packet = [this](const uint8_t* p, size_t, bool greeting) { packets.emplace_back(protocol::PacketTypeOf(p), greeting); };
    return e;
  }
};

Bytes Welcome(uint32_t member, uint16_t flags = 0) {
  return Wrap(protocol::kLoginReply, protocol::BuildLoginReply(member, "nick", 4, flags, 0x1234));
}
// A refusal is the same login reply with member 0, an empty nickname and the reason where the
// welcome puts its flags, without the welcome's last argument.
Bytes Refusal(uint16_t reason) { return Wrap(protocol::kLoginReply, protocol::BuildLoginReply(0, "", 4, reason)); }

TEST(MemberSession, LogsInAsTheWindowDoesWithTheBrowsersToken) {
  struct Case {
    std::string token;
    std::string account;
  };
  // With no token, the login carries the fixed account text the case gives; with a token, the
  // token itself is the account.
  for (const Case& c : {Case{"", "580"}, Case{"eyJ.abc.def", "eyJ.abc.def"}}) {
    MemberSession session(4, c.token, "classroom.example");
    const Bytes login = session.Login();
    ASSERT_GE(login.size(), 4u);
    EXPECT_EQ(protocol::PacketTypeOf(login.data()), protocol::kLogin);
    // The length field in the 4-byte header counts only the payload after it.
    EXPECT_EQ(protocol::PacketPayloadLength(login.data()), login.size() - 4);
    EXPECT_EQ(protocol::ParseLoginRoom(login.data() + 4, login.size() - 4), 4);
    EXPECT_EQ(protocol::ParseLoginAccount(login.data() + 4, login.size() - 4), c.account);
    // Skips the 4-byte header and 8 more payload bytes; the rest must hold the account, then the
    // host on the next line, then a tab and 3.06.
    const std::string text(login.begin() + 12, login.end());
    EXPECT_NE(text.find(c.account + "\nclassroom.example\t3.06"), std::string::npos);
    EXPECT_EQ(session.GetState(), MemberSession::State::kAwaitingReply);
  }
}

TEST(MemberSession, TheReplyAdmitsOrRefuses) {
  struct Case {
    const char* name;
    Bytes reply;
    bool admitted;
    int reason;
  };
  // Known reason codes are passed on as they are. Anything other than a well-formed login reply as
  // the first packet is refused with reason 0 and closes the session.
  const Case cases[] = {
      {"welcome", Welcome(130, protocol::kMemberViewer), true, -1},
      {"token refused", Refusal(protocol::kRefusedNotAdmitted), false, 1},
      {"room full", Refusal(protocol::kRefusedRoomFull), false, 2},
      {"no such room", Refusal(protocol::kRefusedNoSuchRoom), false, 3},
      {"something else first", Wrap(protocol::kAction, ActionBody(7, 1, 1, Body().U16(1))), false, 0},
      {"a reply too short", Wrap(protocol::kLoginReply, Body().U16(1)), false, 0},
  };
  for (const Case& c : cases) {
    MemberSession session(4, "", "h");
    session.Login();
    Seen seen;
    // Receive returns whether the session stays open, which here is true only for the welcome.
    const bool open = session.Receive(c.reply.data(), c.reply.size(), seen.Events());
    EXPECT_EQ(open, c.admitted) << c.name;
    EXPECT_EQ(seen.admitted, c.admitted ? 1 : 0) << c.name;
    EXPECT_EQ(seen.refusedWith, c.reason) << c.name;
    if (c.admitted) {
      EXPECT_EQ(session.Member(), 130u);
      EXPECT_EQ(session.Flags(), protocol::kMemberViewer);
    }
  }
}

TEST(MemberSession, TheGreetingIsMarkedAndWhatFollowsIsNot) {
  // Welcome, base URL, two announcements, the saved blank document and page,
  // then the room's live actions; in one read and byte by byte.
  Bytes stream = Welcome(130);
  for (const Bytes& p : {Wrap(protocol::kBaseUrl, Bytes{0}),
                         Wrap(protocol::kAnnouncement, AnnounceBody("a.pgx", 1, 2, 3, "x&3")),
                         Wrap(protocol::kAnnouncement, AnnounceBody("b.pgx", 1, 3, 3, "y&3")),
                         Wrap(protocol::kAction, ActionBody(protocol::kActionNewDocument, 30, 1)),
                         Wrap(protocol::kAction, ActionBody(protocol::kActionPageTurn, 2, 1, Body().U16(1))),
                         Wrap(protocol::kAction, ActionBody(protocol::kActionPageTurn, 2, 1, Body().U16(2))),
                         Wrap(protocol::kAnnouncement, AnnounceBody("c.pgx", 1, 4, 3, "z&3"))})
    stream.insert(stream.end(), p.begin(), p.end());
  // The welcome itself goes to admitted, not packet, so seven packets follow it. The saved blank
  // document and the first page turn are still greeting. The second page turn is the first live
  // action, and it and everything after it, including a later announcement, are unmarked.
  const std::vector<std::pair<uint8_t, bool>> expected = {
      {protocol::kBaseUrl, true}, {protocol::kAnnouncement, true}, {protocol::kAnnouncement, true},
      {protocol::kAction, true},  {protocol::kAction, true},       {protocol::kAction, false},
      {protocol::kAnnouncement, false}};
  // First the whole stream in one read, then one byte per read; both must give the same marks.
  for (size_t piece : {stream.size(), size_t{1}}) {
    MemberSession session(4, "", "h");
    session.Login();
    Seen seen;
    for (size_t at = 0; at < stream.size(); at += piece)
      ASSERT_TRUE(session.Receive(stream.data() + at, std::min(piece, stream.size() - at), seen.Events()));
    EXPECT_EQ(seen.packets, expected) << "pieces of " << piece;
  }

  // Without saved actions the first live action ends the greeting.
  MemberSession session(4, "", "h");
  session.Login();
  Seen seen;
  Bytes other = Welcome(131);
  // The first action is not a new blank document, so the greeting ends there and only the base URL
  // is marked.
  for (const Bytes& p : {Wrap(protocol::kBaseUrl, Bytes{0}), Wrap(protocol::kAction, ActionBody(5, 2, 1, Body().U32(0).U32(0))),
                         Wrap(protocol::kAction, ActionBody(protocol::kActionPageTurn, 2, 1, Body().U16(1)))})
    other.insert(other.end(), p.begin(), p.end());
  ASSERT_TRUE(session.Receive(other.data(), other.size(), seen.Events()));
  EXPECT_EQ(seen.packets, (std::vector<std::pair<uint8_t, bool>>{
                              {protocol::kBaseUrl, true}, {protocol::kAction, false}, {protocol::kAction, false}}));
}

TEST(MemberSession, APacketLongerThanAClientTakesEndsTheSession) {
  MemberSession session(4, "", "h");
  session.Login();
  Seen seen;
  Bytes stream = Welcome(130);
  // A full header right after the welcome, with both length bytes 0xFF. The session gives up at
  // the header without waiting for any payload, returns false and is left broken.
  const Bytes header = {protocol::kPacketMarker, protocol::kAction, 0xFF, 0xFF};
  stream.insert(stream.end(), header.begin(), header.end());
  EXPECT_FALSE(session.Receive(stream.data(), stream.size(), seen.Events()));
  EXPECT_EQ(session.GetState(), MemberSession::State::kBroken);
}

TEST(JoinText, OnlyPrintableTextOfBoundedLengthIsAToken) {
  EXPECT_TRUE(IsValidJoinText("eyJhbGciOiJIUzI1NiJ9.eyJyIjoxfQ.c2ln"));
  EXPECT_FALSE(IsValidJoinText("line\nbreak"));
  EXPECT_FALSE(IsValidJoinText("tab\there"));
  // One past kMaxJoinText is refused and kMaxJoinText itself is accepted, so the bound is
  // inclusive.
  EXPECT_FALSE(IsValidJoinText(std::string(kMaxJoinText + 1, 'a')));
  EXPECT_TRUE(IsValidJoinText(std::string(kMaxJoinText, 'a')));
}

TEST(RecentPackets, KeepsTheNewestWithinItsBounds) {
  // With these numbers the buffer keeps at most 3 packets and 10 bytes, dropping the oldest first.
  RecentPackets recent(3, 10);
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // After sizes 1, 2 and 3 there are 6 bytes. Adding 4 makes 4 packets and 10 bytes, one packet
  // too many, so size 1 goes and leaves 3 packets and 9 bytes.
  for (uint8_t n = 1; n <= 4; ++n) recent.Add(bytes, n);  // sizes 1..4: 10 bytes, 4 packets
  EXPECT_EQ(recent.Count(), 3u);
  EXPECT_EQ(recent.Bytes(), 9u);
  // 9 + 8 = 17 bytes; dropping sizes 2, 3 and 4 in turn gives 15, 12 and then 8, which fits.
  recent.Add(bytes, 8);  // leaves room for itself only
  // Take hands back what is kept and empties the buffer, as the zero count after it shows.
  const auto kept = recent.Take();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].size(), 8u);
  EXPECT_EQ(recent.Count(), 0u);
}

}  // namespace
}  // namespace gateway
