/*
 * Checks the session codecs byte by byte: the login request's fixed fields and text, which account
 * lines are accepted, how much of a login reply is read from a short payload, where the base URL
 * ends, the action header's layout, and the announcement's short name, offsets and size limits.
 * Most tests run a table so that each boundary sits beside the case just inside it.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "coding/LittleEndian.h"
#include "protocol/Action.h"
#include "protocol/Announcement.h"
#include "protocol/Session.h"

using namespace protocol;

TEST(LoginRequest, CarriesTheConstantsAndTheLoginText) {
  const auto payload = BuildLoginRequest("580", "127.0.0.1");
  const std::string text = "580\n127.0.0.1\t3.06";
  // Twelve bytes beyond the text: an 8-byte head of one u32 and two u16 values, and 4 zero bytes
  // after the text.
  ASSERT_EQ(payload.size(), text.size() + 12);
  EXPECT_EQ(coding::DecodeU32(payload.data()), 2222u);
  EXPECT_EQ(coding::DecodeU16(payload.data() + 4), 1u);
  EXPECT_EQ(coding::DecodeU16(payload.data() + 6), 0u);
  EXPECT_EQ(std::string(payload.begin() + 8, payload.begin() + 8 + text.size()), text);
  EXPECT_EQ(std::vector<uint8_t>(payload.end() - 4, payload.end()), std::vector<uint8_t>(4, 0));
}

TEST(LoginRequest, AccountLineMustBePlainAscii) {
  // Newline and tab appear as separators in the login text above, and an account holding either is
  // refused, as are an empty line and non-ASCII bytes.
  EXPECT_TRUE(IsValidAccountLine("580"));
  EXPECT_FALSE(IsValidAccountLine(""));
  EXPECT_FALSE(IsValidAccountLine("5\n80"));
  EXPECT_FALSE(IsValidAccountLine("5\t80"));
  EXPECT_FALSE(IsValidAccountLine("学生"));
}

TEST(LoginReply, ReadsIdAndReasonOnlyFromBytesThatArrived) {
  // Filled with 0xEE so any byte read beyond `length` would show up as a wrong id or reason; the
  // id goes at offset 0 and the reason at 42, which needs 44 bytes.
  auto reply = [](uint32_t id, uint16_t reason, size_t length) {
    std::vector<uint8_t> payload(std::max<size_t>(length, 44), 0xEE);
    coding::EncodeU32(payload.data(), id);
    coding::EncodeU16(payload.data() + 42, reason);
    return ParseLoginReply(payload.data(), length);
  };
  struct Case {
    uint32_t id;
    uint16_t reason;
    size_t length;
    bool parsed;
    uint32_t expectedId;
    uint16_t expectedReason;
  } cases[] = {
      {7, 0, 44, true, 7, 0},     // accepted
      {0, 3, 44, true, 0, 3},     // refused with reason 3
      {0, 9, 60, true, 0, 9},     // longer replies are fine
      {0, 3, 43, true, 0, 0},     // too short to hold a reason
      {120, 0, 4, true, 120, 0},  // just the id
      {7, 0, 3, false, 0, 0},     // not even an id
  };
  // A 43-byte reply still yields its id but reason 0, 4 bytes are enough for the id alone, and 3
  // bytes parse as nothing.
  for (const Case& c : cases) {
    auto parsed = reply(c.id, c.reason, c.length);
    ASSERT_EQ(parsed.has_value(), c.parsed) << c.length;
    if (!parsed) continue;
    EXPECT_EQ(parsed->userId, c.expectedId);
    EXPECT_EQ(parsed->reason, c.expectedReason);
  }
}

TEST(BaseUrl, TextBeforeTheTerminatorOrTheSessionEndpoint) {
  struct Case {
    std::string payload;
    std::string expected;
  } cases[] = {
      {std::string("http://10.0.0.2/docs\0", 21), "http://10.0.0.2/docs"},
      {"http://x/y#", "http://x/y"},  // the last byte is taken as the terminator
      {std::string("ab\0cd\0", 6), "ab"},
      {"x", "HttP://127.0.0.1:9100"},
      {"", "HttP://127.0.0.1:9100"},
  };
  // The last byte is dropped as the terminator and the text ends at the first NUL before it; when
  // that leaves nothing, as for 'x' or an empty payload, the URL is built from the host and port,
  // spelled as expected here.
  for (const Case& c : cases)
    EXPECT_EQ(BaseUrlFromPayload(reinterpret_cast<const uint8_t*>(c.payload.data()), c.payload.size(),
                                 "127.0.0.1", 9100),
              c.expected);
}

TEST(ActionHeader, RoundTripsAndNeedsEightBytes) {
  uint8_t bytes[8];
  // Four little-endian u16 fields, so {7, 1, 120, 2} becomes 7,0, 1,0, 120,0, 2,0; code is the
  // first field and owner the third.
  EncodeActionHeader(bytes, {7, 1, 120, 2});
  const uint8_t expected[8] = {7, 0, 1, 0, 120, 0, 2, 0};
  EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
  auto header = ParseActionHeader(bytes, 8);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->code, 7);
  EXPECT_EQ(header->owner, 120);
  EXPECT_FALSE(ParseActionHeader(bytes, 7));
}

TEST(Announcement, ShortNameKeepsTheLast23BytesOfTheFileName) {
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/home/t/lesson.pdf", "lesson.pdf"},
      {"C:\\docs\\a.doc", "a.doc"},
      {"/x/abcdefghijklmnopqrstuv", "abcdefghijklmnopqrstuv"},          // 22: kept
      {"/x/abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrstuvw"},        // 23: kept
      {"/x/0123456789abcdefghijklmnopq.pgx", "9abcdefghijklmnopq.pgx" + std::string()},
      // 3-byte characters: 23 bytes would start inside one, so the cut moves on.
      {"/x/第一课第二课第三课.pgx", "第二课第三课.pgx"},
  };
  // The expected name is the last 23 of 31 bytes, from offset 8: '89abcdefghijklmnopq.pgx'.
  cases[4].expected = std::string("0123456789abcdefghijklmnopq.pgx").substr(31 - 23);
  // The Chinese name is 9 three-byte characters plus '.pgx', 31 bytes; the last 23 would start at
  // byte 8, the third byte of the third character, so the cut moves to byte 9 and keeps 22 bytes.
  for (const Case& c : cases) {
    const std::string name = AnnouncementShortName(c.path);
    EXPECT_EQ(name, c.expected) << c.path;
    EXPECT_LE(name.size(), 23u);
  }
}

TEST(Announcement, EncodesTheFixedLayoutAndDecodesShortPayloadsSafely) {
  DocumentAnnouncement in{"lesson.pdf", 120, 1001, 0, "/tmp/docs1.pgx"};
  auto record = EncodeAnnouncement(in);
  ASSERT_TRUE(record);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->data())), "lesson.pdf");
  EXPECT_EQ(coding::DecodeU32(record->data() + 24), 120u);
  EXPECT_EQ(coding::DecodeU32(record->data() + 28), 1001u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->data() + 36)), "/tmp/docs1.pgx");
  EXPECT_EQ((*record)[999], 0);

  DocumentAnnouncement out = DecodeAnnouncement(record->data(), record->size());
  EXPECT_EQ(out.shortName, in.shortName);
  EXPECT_EQ(out.viewNumber, in.viewNumber);
  EXPECT_EQ(out.path, in.path);

  // A payload cut inside the path, and one without any terminators.
  out = DecodeAnnouncement(record->data(), 40);
  EXPECT_EQ(out.path, "/tmp");
  EXPECT_EQ(out.owner, 120u);
  const std::vector<uint8_t> noNul(30, 'A');
  out = DecodeAnnouncement(noNul.data(), noNul.size());
  // Without a NUL the short name takes its whole 24-byte field, the owner is read from bytes
  // 24..27 as 0x41414141, and the view at 28..31 runs past the 30 bytes.
  EXPECT_EQ(out.shortName, std::string(24, 'A'));
  EXPECT_EQ(out.owner, 0x41414141u);
  EXPECT_EQ(out.viewNumber, 0u);  // beyond the bytes given
  EXPECT_EQ(out.path, "");

  // A 24-byte short name leaves no room for its NUL; a 963-byte path plus its NUL fills offsets 36
  // to 999, while 964 would not fit.
  EXPECT_FALSE(EncodeAnnouncement({std::string(24, 'n'), 1, 1, 0, "/p"}));
  EXPECT_FALSE(EncodeAnnouncement({"n", 1, 1, 0, std::string(964, 'p')}));
  EXPECT_TRUE(EncodeAnnouncement({"n", 1, 1, 0, std::string(963, 'p')}));
}
