// The download worker against real servers on 127.0.0.1: an HTTP server written
// here, and raw servers that answer the request packet well or badly.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <mutex>
#include <thread>

#include "LoopbackServer.h"
#include "platform/Message.h"
#include "protocol/Packet.h"
#include "protocol/Session.h"
#include "transfer/Download.h"

using testing_support::LoopbackServer;

namespace {

// What the worker told its view.
class Recorder : public transfer::DownloadReport {
 public:
  // Each record is taken under mutex_, as Progress does, so reports from another thread never
  // interleave with the test's own reads.
  void Status(const char* text) override {
    std::lock_guard lock(mutex_);
    statuses.push_back(text);
  }
  // Besides recording, this checks that no report jumps more than one kChunk past the previous
  // one. Subtraction is unsigned, so a count that went backwards wraps to a huge value and fails
  // the check as well.
  void Progress(uint32_t received, uint32_t expected) override {
    std::lock_guard lock(mutex_);
    if (!progress.empty()) {
      EXPECT_LE(received - progress.back().first, static_cast<uint32_t>(transfer::kChunk));
    }
    progress.emplace_back(received, expected);
  }
  // An empty string when nothing was reported, so tests can compare without calling back() on an
  // empty vector.
  std::string LastStatus() const { return statuses.empty() ? std::string() : statuses.back(); }

  // Read by the tests without the lock, only after RunDownload has returned.
  std::vector<std::string> statuses;
  std::vector<std::pair<uint32_t, uint32_t>> progress;

 private:
  std::mutex mutex_;
};

// A byte pattern whose i / 251 term keeps it from repeating every 256 bytes, so a shifted or
// misplaced block does not compare equal. Byte 0 is '\0' and byte 251 is (1757 + 1) & 0xFF = 222,
// so the body also tests that zero bytes survive the transfer.
std::string Body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return body;
}

// An unreadable or missing file gives an empty string, which never equals a non-empty expected
// body.
std::string ReadFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The result is the loop condition of the endless and trickle answers, whose writes stop once
// sending fails.
bool Send(int fd, const std::string& text) { return LoopbackServer::WriteAll(fd, text.data(), text.size()); }

// The 10000 bytes that every server sends, whole or in part; the 4000, 3000 and 6000 byte cases
// are cut from it.
const std::string kBody = Body(10000);

// The HTTP server of these tests: one answer per path.
void AnswerHttp(int fd, LoopbackServer& server) {
  const std::string path = testing_support::RequestPath(LoopbackServer::ReadHeaders(fd));
  // A negative length leaves out Content-Length, so the body ends only when the connection closes.
  auto head = [](const char* status, long length) {
    std::string text = std::string("HTTP/1.1 ") + status + "\r\nConnection: close\r\n";
    if (length >= 0) text += "Content-Length: " + std::to_string(length) + "\r\n";
    return text + "\r\n";
  };
  if (path == "/lesson.pgx") {
    Send(fd, head("200 OK", static_cast<long>(kBody.size())) + kBody);
  } else if (path == "/unsized.pgx") {
    Send(fd, head("200 OK", -1) + kBody);  // ends with the connection
  } else if (path == "/moved.pgx") {
    // The redirect carries its own five-byte body, which must not end up as the file.
    Send(fd, "HTTP/1.1 302 Found\r\nLocation: /lesson.pgx\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
  } else if (path == "/nowhere.pgx") {
    // A 302 with no Location header, which the cases expect to fail.
    Send(fd, "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else if (path == "/empty.pgx") {
    // A zero-length document, which the cases treat as a failure.
    Send(fd, head("200 OK", 0));
  } else if (path == "/long.pgx") {
    Send(fd, head("200 OK", 4000) + kBody);  // 6000 bytes more than announced
  } else if (path == "/locked.pgx") {
    Send(fd, head("401 Unauthorized", 12) + "who are you?");
  } else if (path == "/stall.pgx") {
    // Announces 10000 bytes but sends 3000, then holds the connection open, so only the worker's
    // stall limit can end the download.
    Send(fd, head("200 OK", static_cast<long>(kBody.size())) + kBody.substr(0, 3000));
    server.WaitForStop(std::chrono::seconds(60));
  } else if (path == "/endless.pgx") {
    // No length, and no end: as much as the client takes.
    if (!Send(fd, head("200 OK", -1))) return;
    // A wait of zero only polls whether the server is stopping.
    while (Send(fd, kBody) && !server.WaitForStop(std::chrono::milliseconds(0))) {
    }
  } else if (path == "/trickle.pgx") {
    // Two bytes a second would keep a download of 1000 bytes going for minutes.
    if (!Send(fd, head("200 OK", 1000))) return;
    // The 50 ms wait paces the bytes and also returns early once the server stops.
    while (Send(fd, "x") && !server.WaitForStop(std::chrono::milliseconds(50))) {
    }
  } else {
    // Any other path, such as /missing.pgx, gets a 404.
    Send(fd, head("404 Not Found", 9) + "not found");
  }
}

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

  // Runs a download into a fresh file name; the path as the worker left it.
  std::string Fetch(const std::string& url, Recorder* report, const transfer::DownloadLimits& limits = {}) {
    // The counter gives each Fetch its own name, so a file left by an earlier case cannot pass for
    // a later one's result. The path goes by pointer because the worker may rewrite it, and
    // empties it on failure.
    std::string path = folder_.filePath("docs" + QString::number(++count_) + ".pgx").toStdString();
    // Kept before the worker can change or empty path, so Leftovers still looks under the name the
    // download began with.
    target_ = path;
    transfer::RunDownload(url, &path, *report, limits);
    return path;
  }
  // The last download's file is still there.
  bool Leftovers() const { return QFile::exists(QString::fromStdString(target_)); }

  QTemporaryDir folder_;
  int count_ = 0;
  std::string target_;
};

TEST_F(Downloads, HttpAnswers) {
  LoopbackServer server(AnswerHttp);
  // Stops the test before URLs are built on a port of 0.
  ASSERT_NE(server.Port(), 0u);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  struct Case {
    const char* path;
    std::string expected;  // the file; empty: failed, path emptied
  };
  const Case cases[] = {
      {"/lesson.pgx", kBody},         {"/unsized.pgx", kBody},   {"/moved.pgx", kBody},
      {"/long.pgx", kBody.substr(0, 4000)},  // the announced length, no more
      {"/nowhere.pgx", ""},           {"/missing.pgx", ""},      {"/empty.pgx", ""},
      {"/locked.pgx", ""},  // no credentials to give: no document
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Recorder report;
    const std::string path = Fetch(base + c.path, &report);
    // A failed case must also have reported no progress at all.
    if (c.expected.empty()) {
      EXPECT_EQ(path, "");
      EXPECT_EQ(report.LastStatus(), transfer::kStatusFailed);
      EXPECT_TRUE(report.progress.empty());
    } else {
      ASSERT_NE(path, "");
      EXPECT_EQ(ReadFile(path), c.expected);
      ASSERT_FALSE(report.progress.empty());
      // The last progress count is the kept size, so for /long.pgx it is 4000, not 10000.
      EXPECT_EQ(report.progress.back().first, c.expected.size());
      EXPECT_EQ(report.statuses.front(), transfer::kStatusConnecting);
      EXPECT_EQ(report.LastStatus(), transfer::kStatusReceiving);
    }
  }
  Recorder redirected;
  Fetch(base + "/moved.pgx", &redirected);
  EXPECT_NE(std::find(redirected.statuses.begin(), redirected.statuses.end(), transfer::kStatusRedirect),
            redirected.statuses.end());
  // The second value of a progress pair is the expected total, taken here from Content-Length.
  Recorder sized;
  Fetch(base + "/lesson.pgx", &sized);
  EXPECT_EQ(sized.progress.back().second, kBody.size());
}

TEST_F(Downloads, AStalledHttpServerEndsTheDownloadAsFailed) {
  LoopbackServer server(AnswerHttp);
  Recorder report;
  transfer::DownloadLimits limits;
  // One second without data ends the download, well before the 60 seconds the stalled server holds
  // on.
  limits.stallSeconds = 1;
  const std::string path = Fetch("http://127.0.0.1:" + std::to_string(server.Port()) + "/stall.pgx", &report, limits);
  EXPECT_EQ(path, "");
  EXPECT_EQ(report.LastStatus(), transfer::kStatusFailed);
  // The 3000 bytes already written must not remain on disk.
  EXPECT_FALSE(Leftovers());
}

TEST_F(Downloads, NothingListeningFailsBothTransports) {
  unsigned port = 0;
  { LoopbackServer gone([](int, LoopbackServer&) {}); port = gone.Port(); }
  for (const std::string scheme : {"http://", "HttP://"}) {
    Recorder report;
    EXPECT_EQ(Fetch(scheme + "127.0.0.1:" + std::to_string(port) + "/a.pgx&10&a.pgx", &report), "");
    EXPECT_EQ(report.LastStatus(), transfer::kStatusFailed);
  }
}

// --- raw transport ---------------------------------------------------------------

// A room server's download side: reads the request, checks it, then answers as told.
struct RawServer {
  // kWhole sends exactly the body; kMore sends 13 extra bytes and keeps the connection open;
  // kCloseEarly sends 6000 bytes and closes; kNothing stays silent; kTrickle sends a byte every 50
  // ms.
  enum class Answer { kWhole, kMore, kCloseEarly, kNothing, kTrickle };
  explicit RawServer(Answer answer)
      : server([this, answer](int fd, LoopbackServer& self) {
          // If the client closes before a full header arrives, the handler returns and type and
          // request stay at their defaults.
          const std::string head = LoopbackServer::ReadExactly(fd, protocol::kPacketHeaderSize);
          if (head.size() != protocol::kPacketHeaderSize) return;
          const auto* h = reinterpret_cast<const uint8_t*>(head.data());
          const std::string payload = LoopbackServer::ReadExactly(fd, protocol::PacketPayloadLength(h));
          {
            // The handler runs on the server's side while the test reads these fields, so both
            // sides take the same mutex.
            std::lock_guard lock(mutex);
            type = protocol::PacketTypeOf(h);
            request = protocol::ParseDownloadRequest(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
          }
          switch (answer) {
            case Answer::kWhole: Send(fd, kBody); break;
            // Holding the connection open means the extra bytes cannot be told apart by a close;
            // the worker has to refuse them by their count.
            case Answer::kMore: Send(fd, kBody + "and then some"); self.WaitForStop(std::chrono::seconds(60)); break;
            case Answer::kCloseEarly: Send(fd, kBody.substr(0, 6000)); break;
            case Answer::kNothing: self.WaitForStop(std::chrono::seconds(60)); break;
            case Answer::kTrickle:
              while (Send(fd, "x") && !self.WaitForStop(std::chrono::milliseconds(50))) {
              }
              break;
          }
        }) {}
  // The announced size in the URL is kBody's length, and the request is expected to name the
  // object as "1$2$3.pgx", without the leading slash.
  std::string Url() const {
    return "HttP://127.0.0.1:" + std::to_string(server.Port()) + "/1$2$3.pgx&" + std::to_string(kBody.size()) +
           "&lesson.pgx";
  }
  std::mutex mutex;
  uint8_t type = 0;
  protocol::DownloadRequest request;
  // Declared last, so it is built after mutex, type and request and destroyed before them, while
  // its handler may still write to them.
  LoopbackServer server;
};

TEST_F(Downloads, RawTransportAnswers) {
  struct Case {
    RawServer::Answer answer;
    bool ok;
  };
  const Case cases[] = {
      {RawServer::Answer::kWhole, true},
      {RawServer::Answer::kMore, false},  // longer than announced: no document
      {RawServer::Answer::kCloseEarly, false},
      {RawServer::Answer::kNothing, false},  // ends after the stall limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    RawServer raw(c.answer);
    Recorder report;
    transfer::DownloadLimits limits;
    // The limit that ends the kNothing case after one second.
    limits.stallSeconds = 1;
    const std::string path = Fetch(raw.Url(), &report, limits);
    {
      std::lock_guard lock(raw.mutex);
      // Checked in the failing cases too: each answer follows a correct request.
      EXPECT_EQ(raw.type, protocol::kDownloadRequest);
      EXPECT_EQ(raw.request.expectedSize, kBody.size());
      EXPECT_EQ(raw.request.name, "1$2$3.pgx");
    }
    if (c.ok) {
      ASSERT_NE(path, "");
      EXPECT_EQ(ReadFile(path), kBody);
      EXPECT_EQ(report.progress.back(), std::make_pair(static_cast<uint32_t>(kBody.size()),
                                                       static_cast<uint32_t>(kBody.size())));
      // The raw transport reports exactly these three steps, with no redirect or failure in
      // between.
      const std::vector<std::string> steps = {transfer::kStatusConnecting, transfer::kStatusFinding,
                                              transfer::kStatusReceiving};
      EXPECT_EQ(report.statuses, steps);
    } else {
      EXPECT_EQ(path, "");
      EXPECT_EQ(report.LastStatus(), transfer::kStatusFailed);
      EXPECT_FALSE(Leftovers());  // a short file is no document
    }
  }
}

// --- bounds ----------------------------------------------------------------------

TEST_F(Downloads, HttpNeverBringsMoreThanAnnounced) {
  LoopbackServer server(AnswerHttp);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  struct Case {
    const char* path;
    uint64_t announced;
    uint64_t ceiling;
    bool ok;
  };
  // 256 MiB, 268435456 bytes, high enough that only the announced size limits the first cases.
  const uint64_t all = 256ull << 20;
  const Case cases[] = {
      {"/lesson.pgx", kBody.size(), all, true},
      {"/lesson.pgx", kBody.size() + 1, all, true},  // a little less than announced is the file
      {"/lesson.pgx", 4000, all, false},             // its Content-Length is more: refused at once
      {"/unsized.pgx", 4000, all, false},            // passes it while arriving
      {"/endless.pgx", 100000, all, false},
      {"/lesson.pgx", 0, 4000, false},  // nothing announced: the ceiling bounds it
      {"/endless.pgx", 0, 100000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.announced) + "/" + std::to_string(c.ceiling));
    Recorder report;
    transfer::DownloadLimits limits;
    limits.announcedBytes = c.announced;
    limits.ceiling = c.ceiling;
    const std::string path = Fetch(base + c.path, &report, limits);
    if (c.ok) {
      EXPECT_EQ(ReadFile(path), kBody);
      continue;
    }
    EXPECT_EQ(path, "");
    EXPECT_EQ(report.LastStatus(), transfer::kStatusFailed);
    EXPECT_FALSE(Leftovers());
    // The announced size when there is one, never above the ceiling: {0, 4000} gives 4000 and
    // {100000, all} gives 100000.
    const uint64_t bound = std::min(c.announced ? c.announced : c.ceiling, c.ceiling);
    // Progress may be empty when the download is refused before any byte arrives.
    if (!report.progress.empty()) {
      EXPECT_LE(report.progress.back().first, bound);
    }
  }
}

TEST_F(Downloads, ATrickleEndsAtTheDeadline) {
  LoopbackServer http(AnswerHttp);
  RawServer raw(RawServer::Answer::kTrickle);
  transfer::DownloadLimits limits;
  limits.deadlineBaseSeconds = 1;
  // With a rate this high, any of these sizes adds zero seconds, leaving the one-second base as
  // the whole deadline.
  limits.deadlineBytesPerSecond = 1u << 30;  // the size adds nothing
  limits.stallSeconds = 60;                  // only the deadline can end them
  // Both transports run under the same limits: the HTTP trickle and the raw one.
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(http.Port()) + "/trickle.pgx", raw.Url()}) {
    SCOPED_TRACE(url);
    Recorder report;
    EXPECT_EQ(Fetch(url, &report, limits), "");
    EXPECT_EQ(report.LastStatus(), transfer::kStatusFailed);
    EXPECT_FALSE(report.progress.empty());  // bytes did arrive
    EXPECT_FALSE(Leftovers());
  }
}

TEST_F(Downloads, TheDeadlineGrowsWithTheSize) {
  transfer::DownloadLimits limits;
  // The defaults: a base of 60 seconds plus one second per 32768 bytes. 3276800 bytes give 60 +
  // 100 seconds, and 268435456 bytes give 60 + 8192.
  EXPECT_EQ(limits.Deadline(0), std::chrono::seconds(60));
  EXPECT_EQ(limits.Deadline(32 * 1024 * 100), std::chrono::seconds(160));
  EXPECT_EQ(limits.Deadline(256ull << 20), std::chrono::seconds(60 + 8192));
}

TEST_F(Downloads, NoRoomForTheFileStartsNothing) {
  LoopbackServer http(AnswerHttp);
  RawServer raw(RawServer::Answer::kWhole);
  const std::string web = "http://127.0.0.1:" + std::to_string(http.Port()) + "/lesson.pgx";
  transfer::DownloadLimits full;
  // 2^62 bytes to keep free, which no disk can offer, so every case runs out of room.
  full.reserveBytes = 1ull << 62;  // more than any disk has
  transfer::DownloadLimits announced = full;
  announced.announcedBytes = kBody.size();
  struct Case {
    std::string url;
    transfer::DownloadLimits limits;
    // The raw URL carries its size, so its check happens before connecting. A plain HTTP URL
    // without an announced size connects once to read Content-Length.
    int httpConnections, rawConnections;  // an announced size is checked before connecting
  };
  const Case cases[] = {
      {raw.Url(), full, 0, 0},
      {web, announced, 0, 0},
      {web, full, 1, 0},  // known once the server said how much it sends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The HTTP server is shared by all cases, so only its new connections count; raw is expected
    // to stay at zero throughout.
    const int httpBefore = http.Connections();
    Recorder report;
    EXPECT_EQ(Fetch(c.url, &report, c.limits), "");
    EXPECT_EQ(report.LastStatus(), transfer::kStatusNoSpace);
    EXPECT_TRUE(report.progress.empty());
    EXPECT_FALSE(Leftovers());
    EXPECT_EQ(http.Connections() - httpBefore, c.httpConnections);
    EXPECT_EQ(raw.server.Connections(), c.rawConnections);
  }
}

TEST_F(Downloads, ARawSizeAboveTheBoundIsNotRequested) {
  RawServer raw(RawServer::Answer::kWhole);
  // The URL's 10000 bytes exceed the 5000-byte ceiling in the first pair and the 5000 announced
  // bytes in the second.
  for (const auto& [announced, ceiling] : {std::pair<uint64_t, uint64_t>{0, 5000}, {5000, 256ull << 20}}) {
    Recorder report;
    transfer::DownloadLimits limits;
    limits.announcedBytes = announced;
    limits.ceiling = ceiling;
    EXPECT_EQ(Fetch(raw.Url(), &report, limits), "");
    EXPECT_EQ(report.LastStatus(), transfer::kStatusFailed);
  }
  // Neither refusal ever opened a connection.
  EXPECT_EQ(raw.server.Connections(), 0);
}

TEST(RawUrl, Parts) {
  const auto url = transfer::ParseRawUrl("HttP://10.0.0.2:9200/a$b$c.pgx&5000&lesson.pgx");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "10.0.0.2");
  EXPECT_EQ(url->port, 9200u);
  // The object keeps its leading slash.
  EXPECT_EQ(url->object, "/a$b$c.pgx");
  EXPECT_EQ(url->expected, 5000u);
  // Without a port, 80 is used; an empty name after the last & is accepted.
  EXPECT_EQ(transfer::ParseRawUrl("HttP://host/x.pgx&12&")->port, 80u);
  // Rejected: a missing name field, missing size and name, a non-numeric size, an empty host, a
  // port above 65535, and no path.
  for (const char* bad : {"HttP://host/x.pgx&12", "HttP://host/x.pgx", "HttP://host/x.pgx&twelve&a",
                          "HttP://:80/x.pgx&12&a", "HttP://host:99999/x.pgx&12&a", "HttP://host&12&a"})
    EXPECT_FALSE(transfer::ParseRawUrl(bad)) << bad;
}

TEST(RawUrl, TransportByTheExactSpellingOfTheScheme) {
  // The scheme has to match "HttP" exactly; any other case spelling means plain HTTP.
  EXPECT_TRUE(transfer::IsRawTransportUrl("HttP://h/x&1&y"));
  EXPECT_FALSE(transfer::IsRawTransportUrl("http://h/x&1&y"));
  EXPECT_FALSE(transfer::IsRawTransportUrl("HTTP://h/x&1&y"));
}

TEST(DownloadUrl, Validity) {
  // A space or non-ASCII text in the name part of a raw URL is accepted, while a space in a plain
  // HTTP path is not.
  for (const char* good : {"http://h/x.pgx", "HttP://127.0.0.1:9100/a$b.pgx&5&课件 一.pgx", "HTTP://h:8080/"})
    EXPECT_TRUE(transfer::IsValidDownloadUrl(good)) << good;
  for (const char* bad : {"", "http://", "ftp://h/x", "http:///x", "http://h/a b.pgx", "http://h/\x01.pgx",
                          "http://h:0/x"})
    EXPECT_FALSE(transfer::IsValidDownloadUrl(bad)) << bad;
}

TEST(DownloadTarget, ExtensionFromTheUrlInTheViewsOwnFolder) {
  struct Case {
    const char* output;
    const char* url;
    const char* target;
  };
  // Only some extensions are taken from the URL: .jpg replaces .pgx but .asf does not, and a path
  // holding "..", or an output with no extension of its own, keeps the output name unchanged.
  const Case cases[] = {
      {"/tmp/docs123.pgx", "http://h/lesson.asf", "/tmp/docs123.pgx"},
      {"/tmp/docs123.pgx", "http://h/photo.jpg", "/tmp/docs123.jpg"},
      {"/tmp/docs123.pgx", "HttP://h:9100/1$2$3.jpg&77&photo.jpg", "/tmp/docs123.jpg"},
      {"/tmp/docs123.pgx", "http://h/noextension", "/tmp/docs123.pgx"},
      {"/tmp/docs123.pgx", "http://h/a.b/../../etc/x", "/tmp/docs123.pgx"},
      {"/tmp/docs123.pgx", "http://h/a.\\..\\x", "/tmp/docs123.pgx"},
      {"/tmp/d.d/docs1", "http://h/photo.jpg", "/tmp/d.d/docs1"},  // no extension of its own
  };
  for (const Case& c : cases) EXPECT_EQ(transfer::DownloadTarget(c.output, c.url), c.target) << c.url;
}

}  // namespace

// The view hears of a fast download a few times, never more often than the
// poster's interval, and always of its last piece.
TEST(ProgressPoster, ThrottlesToTheIntervalAndAlwaysPostsTheLastPiece) {
  std::vector<std::pair<uint32_t, uint32_t>> heard;
  // Set only after the poster exists, since the receiver is built first and needs it to
  // acknowledge messages.
  transfer::ProgressPoster* poster = nullptr;
  platform::MessageReceiver view([&](unsigned message, platform::WPARAM wParam, platform::LPARAM lParam) {
    heard.emplace_back(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
    // Handled tells the poster that its message, number 1026 as given at construction, has been
    // consumed.
    if (message == 1026) poster->Handled();
    return 0;
  });
  transfer::ProgressPoster progress(&view, 1026);
  poster = &progress;
  const auto handleAll = [] {
    // Several passes so that messages posted while handling others are delivered too.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  };

  // 1000 pieces of kChunk; the loop posts pieces 1 to 999 and the last is posted separately.
  const uint32_t total = 1000 * transfer::kChunk;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t piece = 1; piece < 1000; ++piece) {
    progress.Post(piece * transfer::kChunk, total);
    handleAll();  // a view that keeps up: only the interval holds the messages back
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  progress.Post(total, total);
  handleAll();

  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), std::make_pair(total, total));
  EXPECT_EQ(heard.front(), std::make_pair(static_cast<uint32_t>(transfer::kChunk), total));
  const auto intervals = elapsed / transfer::ProgressPoster::kInterval;
  // At most one message per elapsed interval, plus the first and the last.
  EXPECT_LE(heard.size(), static_cast<size_t>(intervals) + 2) << "one per interval, the first and the last";

  // A piece after a full interval is posted at once.
  heard.clear();
  // Two milliseconds past the interval, so the next piece falls outside it.
  std::this_thread::sleep_for(transfer::ProgressPoster::kInterval + std::chrono::milliseconds(2));
  progress.Post(5, 10);
  handleAll();
  EXPECT_EQ(heard, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 10}}));
}
