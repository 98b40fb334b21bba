// Where announced documents may come from: the room's own transports only, and
// never more than the ceiling.
#include <gtest/gtest.h>

#include "transfer/AnnouncedFetch.h"

using transfer::Refusal;

namespace {

constexpr char kRawBase[] = "HttP://127.0.0.1:9100";
constexpr char kWebBase[] = "http://files.school.example/docs";

transfer::RoomOrigin Origin(const std::string& base) {
  // The session's server takes raw requests at the session's port and at a
  // transfer port of its own.
  return {base, "127.0.0.1", {9100, 9300}, 256ull << 20};
}

}  // namespace

TEST(AnnouncedFetch, OnlyTheRoomsTransportsWithinTheCeiling) {
  struct Case {
    const char* base;
    const char* path;
    const char* shortName;
    uint32_t size;  // the record's size field
    Refusal refusal;
    const char* url;  // when fetched
    uint64_t fetchSize;
  };
  const Case cases[] = {
      // No base URL: the path would be a file of this computer, or any host.
      {"", "/tmp/x/photo.jpg", "photo.jpg", 0, Refusal::kNoBase, "", 0},
      {"", "http://127.0.0.1:9100/photo.jpg", "photo.jpg", 10, Refusal::kNoBase, "", 0},
      {"/home/user", "photo.jpg", "photo.jpg", 0, Refusal::kBaseNotUrl, "", 0},
      {"file:///tmp", "photo.jpg", "photo.jpg", 0, Refusal::kBaseNotUrl, "", 0},
      {"ftp://files.school.example/", "a.pgx", "a.pgx", 0, Refusal::kBaseNotUrl, "", 0},
      {"http://files@evil.example/", "a.pgx", "a.pgx", 0, Refusal::kBaseNotUrl, "", 0},

      // The session's own endpoint: raw requests to the session's server.
      {kRawBase, "1$2$3.pgx&5000", "lesson.pgx", 5000, Refusal::kNone,
       "HttP://127.0.0.1:9100/1$2$3.pgx&5000&lesson.pgx", 5000},
      {kRawBase, "HttP://127.0.0.1:9300/1$2$3.pgx&77&a.jpg", "a.jpg", 0, Refusal::kNone,
       "HttP://127.0.0.1:9300/1$2$3.pgx&77&a.jpg", 77},
      {kRawBase, "/home/user/a.bmp", "a.bmp", 0, Refusal::kNotUrl, "", 0},  // no size: no server name either
      {kRawBase, "HttP://10.0.0.9:9100/x&5&a.pgx", "a.pgx", 0, Refusal::kOtherHost, "", 0},
      {kRawBase, "HttP://127.0.0.1:9200/x&5&a.pgx", "a.pgx", 0, Refusal::kOtherPort, "", 0},
      {kRawBase, "x&0", "a.pgx", 0, Refusal::kNoSize, "", 0},
      {kRawBase, "x&268435457", "a.pgx", 0, Refusal::kTooLarge, "", 0},
      {kRawBase, "x&268435456", "a.pgx", 0, Refusal::kNone, "HttP://127.0.0.1:9100/x&268435456&a.pgx", 268435456},
      {kRawBase, "x&4294967295", "a.pgx", 1000, Refusal::kTooLarge, "", 0},
      // ... and HTTP to its host, at any port (it named no web address).
      {kRawBase, "http://127.0.0.1:8080/doc.pgx", "doc.pgx", 1000, Refusal::kNone,
       "http://127.0.0.1:8080/doc.pgx", 1000},
      {kRawBase, "http://10.0.0.9:8080/doc.pgx", "doc.pgx", 1000, Refusal::kOtherHost, "", 0},
      {kRawBase, "http://127.0.0.1:8080/doc.pgx", "doc.pgx", 300u << 20, Refusal::kTooLarge, "", 0},

      // A web address of the server's: its host and port.
      {kWebBase, "a.pgx", "b.pgx", 10, Refusal::kNone, "http://files.school.example/docs/a.pgx&b.pgx", 10},
      {kWebBase, "a.pgx", "b.pgx", 0, Refusal::kNone, "http://files.school.example/docs/a.pgx&b.pgx", 0},
      {kWebBase, "HTTP://FILES.School.example/x.pgx", "x.pgx", 10, Refusal::kNone,
       "HTTP://FILES.School.example/x.pgx", 10},
      {kWebBase, "http://files.school.example:8080/x.pgx", "x.pgx", 10, Refusal::kOtherPort, "", 0},
      {kWebBase, "http://evil.example/x.pgx", "x.pgx", 10, Refusal::kOtherHost, "", 0},
      {kWebBase, "http://files.school.example@evil.example/x", "x", 10, Refusal::kNotUrl, "", 0},
      {kWebBase, "http://files.school.example#@evil.example/x", "x", 10, Refusal::kNotUrl, "", 0},
      {kWebBase, "http://files.school.example?/x", "x", 10, Refusal::kNotUrl, "", 0},
      {kWebBase, "a b.pgx", "a b.pgx", 10, Refusal::kNotUrl, "", 0},
      {kWebBase, "a.pgx", "a.pgx", 300u << 20, Refusal::kTooLarge, "", 0},
      // The raw request to the session's server stays the room's own.
      {kWebBase, "HttP://127.0.0.1:9100/x&5&a.pgx", "a.pgx", 0, Refusal::kNone,
       "HttP://127.0.0.1:9100/x&5&a.pgx", 5},
      // A raw base on another host names no raw server of the session.
      {"HttP://10.0.0.9:9100", "x&5", "a.pgx", 0, Refusal::kOtherHost, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.path);
    const transfer::AnnouncedFetch fetch =
        transfer::ResolveAnnouncement(Origin(c.base), {c.shortName, 121, 1005, c.size, c.path});
    EXPECT_EQ(fetch.refusal, c.refusal) << transfer::RefusalReason(fetch.refusal);
    EXPECT_EQ(fetch.url, c.url);
    EXPECT_EQ(fetch.size, c.fetchSize);
  }
}

TEST(AnnouncedFetch, NoRawRequestsWithoutASession) {
  const transfer::RoomOrigin none{kRawBase, "", {0, 0}, 256ull << 20};
  EXPECT_EQ(transfer::ResolveAnnouncement(none, {"a.pgx", 1, 1005, 5, "x&5"}).refusal, Refusal::kOtherHost);
}

TEST(AnnouncedFetch, TheNameAnAnnouncementOpens) {
  const protocol::DocumentAnnouncement local{"photo.jpg", 1, 1005, 0, "/tmp/photo.jpg"};
  const protocol::DocumentAnnouncement web{"photo.jpg", 1, 1005, 0, "hTTp://h/photo.jpg"};
  EXPECT_EQ(transfer::AnnouncedName("", local), "/tmp/photo.jpg");
  EXPECT_EQ(transfer::AnnouncedName(kRawBase, local), "HttP://127.0.0.1:9100//tmp/photo.jpg&photo.jpg");
  EXPECT_EQ(transfer::AnnouncedName(kRawBase, web), "hTTp://h/photo.jpg");
}

TEST(DownloadCeiling, FromTheSetting) {
  struct Case {
    const char* text;
    uint64_t ceiling;
  };
  const Case cases[] = {
      {nullptr, 256ull << 20}, {"", 256ull << 20},          {"1", 1},
      {"1048576", 1048576},    {"4294967295", 4294967295u}, {"4294967296", 256ull << 20},
      {"0", 256ull << 20},     {"-5", 256ull << 20},        {"12MB", 256ull << 20},
  };
  for (const Case& c : cases) EXPECT_EQ(transfer::CeilingSetting(c.text), c.ceiling) << (c.text ? c.text : "null");
}
