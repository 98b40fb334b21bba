// Round trips of the payload codecs that both ends of a connection use, and the
// size limits they share.
#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/Action.h"
#include "protocol/Announcement.h"
#include "protocol/Packet.h"
#include "protocol/Session.h"

namespace protocol {
namespace {

// Room 7 goes into the request and comes back out; one byte under kLoginRequestMinSize,
// ParseLoginRoom gives no room at all.
TEST(PacketCodec, LoginRoundTripAndShortPayloads) {
  const auto request = BuildLoginRequest("580", "10.0.0.2", 7);
  EXPECT_EQ(ParseLoginRoom(request.data(), request.size()), 7);
  EXPECT_FALSE(ParseLoginRoom(request.data(), kLoginRequestMinSize - 1));

  const auto reply = BuildLoginReply(120, "nick", 7, 3);
  ASSERT_EQ(reply.size(), kLoginReplySize);
  const auto welcome = ParseLoginReply(reply.data(), reply.size());
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->userId, 120u);
  // With id 0 the fourth argument reads back as the reason and the flags as 0; with id 121 below,
  // the same position reads back as flags and the reason as 0.
  const auto refusal = BuildLoginReply(0, "", 7, 9);
  EXPECT_EQ(ParseLoginReply(refusal.data(), refusal.size())->reason, 9);
  EXPECT_EQ(ParseLoginReply(refusal.data(), refusal.size())->flags, 0);

  // A welcome's flags and link key; an older server's short welcome has neither.
  const auto keyed = BuildLoginReply(121, "nick", 1, kMemberViewer | kMemberMayDraw, 0x8877665544332211u);
  ASSERT_EQ(keyed.size(), kLoginReplySize);
  // The link key is stored little-endian from offset 44: its low byte 0x11 lands at 44 and its
  // high byte 0x88 at 51.
  EXPECT_EQ(keyed[44], 0x11);
  EXPECT_EQ(keyed[51], 0x88);
  const auto admitted = ParseLoginReply(keyed.data(), keyed.size());
  // The OR of kMemberViewer and kMemberMayDraw reads back as 0x0102.
  EXPECT_EQ(admitted->flags, 0x0102);
  EXPECT_EQ(admitted->reason, 0);
  EXPECT_EQ(admitted->linkKey, 0x8877665544332211u);
  // Cut to 44 bytes, none of the key's eight bytes arrived, so it reads 0; at 43 bytes the flags
  // are lost too and read 0.
  EXPECT_EQ(ParseLoginReply(keyed.data(), 44)->linkKey, 0u);
  EXPECT_EQ(ParseLoginReply(keyed.data(), 43)->flags, 0);

  // Without a room argument the first text comes back whole as the account; below the minimum size
  // the account is the empty string.
  const auto tokenLogin = BuildLoginRequest("eyJ.eyJ.sig", "10.0.0.2");
  EXPECT_EQ(ParseLoginAccount(tokenLogin.data(), tokenLogin.size()), "eyJ.eyJ.sig");
  EXPECT_EQ(ParseLoginAccount(tokenLogin.data(), kLoginRequestMinSize - 1), "");
}

TEST(PacketCodec, TransferGreetingRoundTrip) {
  // Room 1 and member 0x01020304 fill exactly kTransferGreetingSize bytes; one byte short is
  // refused, and an unkeyed greeting reads its key as 0.
  const auto payload = BuildTransferGreeting({1, 0x01020304});
  ASSERT_EQ(payload.size(), kTransferGreetingSize);
  const auto greeting = ParseTransferGreeting(payload.data(), payload.size());
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->room, 1);
  EXPECT_EQ(greeting->member, 0x01020304u);
  EXPECT_FALSE(ParseTransferGreeting(payload.data(), payload.size() - 1));
  EXPECT_EQ(greeting->linkKey, 0u);

  // With the member's link key the greeting is 16 bytes; the first 8 are as before.
  const auto keyed = BuildTransferGreeting({1, 0x01020304, 0x0A0B0C0D0E0F1011u});
  ASSERT_EQ(keyed.size(), kKeyedTransferGreetingSize);
  // The keyed form only appends, so a reader that stops after kTransferGreetingSize bytes still
  // gets room and member; 15 bytes cannot hold the key, which then reads 0.
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), keyed.begin()));
  EXPECT_EQ(ParseTransferGreeting(keyed.data(), keyed.size())->linkKey, 0x0A0B0C0D0E0F1011u);
  EXPECT_EQ(ParseTransferGreeting(keyed.data(), 15)->linkKey, 0u);
}

TEST(PacketCodec, FileHeaderRoundTripEndsNameAtNulOrPayload) {
  const FileHeader header{121, 1005, 5000, "lesson.pgx"};
  const auto payload = BuildFileHeader(header);
  // 26 bytes: a 12-byte fixed part, the 10 bytes of the name, then 4 more.
  EXPECT_EQ(payload.size(), 12 + 10 + 4u);
  const auto parsed = ParseFileHeader(payload.data(), payload.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->owner, 121u);
  EXPECT_EQ(parsed->viewNumber, 1005u);
  EXPECT_EQ(parsed->size, 5000u);
  EXPECT_EQ(parsed->name, "lesson.pgx");
  // A name without its terminator ends with the payload.
  EXPECT_EQ(ParseFileHeader(payload.data(), 12 + 6)->name, "lesson");
  // Eleven bytes cannot hold the fixed part, so nothing is parsed.
  EXPECT_FALSE(ParseFileHeader(payload.data(), 11));
}

TEST(PacketCodec, DownloadRequestRoundTrip) {
  const auto payload = BuildDownloadRequest({5000, "1_121_1005.pgx"});
  const DownloadRequest request = ParseDownloadRequest(payload.data(), payload.size());
  EXPECT_EQ(request.expectedSize, 5000u);
  EXPECT_EQ(request.name, "1_121_1005.pgx");
  // The name never reaches into the payload's last byte.
  const uint8_t unterminated[] = {1, 0, 0, 0, '/', 'a', 'b', 'c'};
  EXPECT_EQ(ParseDownloadRequest(unterminated, sizeof unterminated).name, "ab");
  // Three bytes cannot hold the size, which then reads 0.
  EXPECT_EQ(ParseDownloadRequest(unterminated, 3).expectedSize, 0u);
}

TEST(PacketCodec, AnnouncementFormsDecodeAlike) {
  const DocumentAnnouncement sent{"lesson.pgx", 121, 1005, 5000, "1_121_1005.pgx"};
  const auto full = EncodeAnnouncement(sent, AnnouncementForm::kFull);
  const auto compact = EncodeAnnouncement(sent, AnnouncementForm::kCompact);
  ASSERT_TRUE(full && compact);
  EXPECT_EQ(full->size(), kAnnouncementSize);
  // The compact form is a 36-byte fixed part, the path and 4 more bytes: 36 + 14 + 4 = 54 for this
  // path.
  EXPECT_EQ(compact->size(), 36 + sent.path.size() + 4);
  for (const auto* bytes : {&*full, &*compact}) {
    bool complete = false;
    const DocumentAnnouncement got = DecodeAnnouncement(bytes->data(), bytes->size(), &complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(got.shortName, sent.shortName);
    EXPECT_EQ(got.owner, sent.owner);
    EXPECT_EQ(got.viewNumber, sent.viewNumber);
    EXPECT_EQ(got.size, sent.size);
    EXPECT_EQ(got.path, sent.path);
  }
  // A 24-byte short name fills the compact field; the full form needs its NUL.
  const DocumentAnnouncement wide{std::string(24, 'n'), 1, 2, 3, "p"};
  EXPECT_FALSE(EncodeAnnouncement(wide, AnnouncementForm::kFull));
  const auto wideCompact = EncodeAnnouncement(wide, AnnouncementForm::kCompact);
  ASSERT_TRUE(wideCompact);
  EXPECT_EQ(DecodeAnnouncement(wideCompact->data(), wideCompact->size()).shortName, wide.shortName);
  bool complete = true;
  // 35 bytes is one short of the compact form's 36-byte fixed part, so the decode reports the
  // record incomplete.
  DecodeAnnouncement(wideCompact->data(), 35, &complete);
  EXPECT_FALSE(complete);
}

}  // namespace
}  // namespace protocol
