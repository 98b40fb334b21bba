// Downloads: which file a request gets, and the service that sends it from the
// event loop, on socket pairs (all from one address).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "eventloop/EventLoop.h"
#include "strongbox/Download.h"
#include "strongbox/DownloadService.h"
#include "strongbox/StorageFolder.h"

namespace strongbox {
namespace {

namespace fs = std::filesystem;
using eventloop::EventLoop;

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/strongbox-download-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    storage_ = root_ + "/store/";
    fs::create_directories(storage_ + "incoming");
    std::ofstream(storage_ + "file.doc", std::ios::binary) << content_;
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>(i * 131 + i / 4099);
    std::ofstream(storage_ + "big.pgx", std::ios::binary) << big_;
    std::ofstream(root_ + "/secret", std::ios::binary) << "secret";
    folder_ = std::make_unique<StorageFolder>(storage_);
  }
  void TearDown() override {
    for (Peer& p : peers_)
      if (p.fd >= 0) ::close(p.fd);
    folder_.reset();
    fs::remove_all(root_);
  }

  // The client end of a download: what it received, and whether the server
  // closed the connection.
  struct Peer {
    int fd = -1;
    bool reading = true;
    bool answersTheEnd = true;  // closes its end once the server closed its own, as clients do
    std::string received;
    bool closed = false;
  };

  // Asks the service for `name` on a new socket pair; the index of its peer.
  size_t Ask(DownloadService& service, uint32_t size, const std::string& name) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    // A small buffer on the client's side, so that an unread download stays under way.
    const int small = 16 * 1024;
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Peer peer;
    peer.fd = pair[1];
    peers_.push_back(peer);
    service.Start(pair[0], size, name, *folder_);
    return peers_.size() - 1;
  }

  // Turns the loop and reads what the reading peers are sent, until `done` or
  // the time-out.
  bool Pump(const std::function<bool()>& done, int timeoutMs = 10000) {
    const int64_t deadline = EventLoop::NowMs() + timeoutMs;
    while (!done()) {
      if (EventLoop::NowMs() > deadline) return false;
      loop_.RunOnce(5);
      char buffer[65536];
      for (Peer& p : peers_) {
        while (p.reading && !p.closed) {
          const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
          if (n > 0) p.received.append(buffer, static_cast<size_t>(n));
          else if (n == 0) p.closed = true;
          else break;
          if (p.closed && p.answersTheEnd) ::shutdown(p.fd, SHUT_WR);
        }
      }
    }
    return true;
  }
  bool AllClosed() const {
    for (const Peer& p : peers_)
      if (!p.closed) return false;
    return true;
  }

  std::string root_, storage_;
  const std::string content_ = std::string(10000, 'a') + "end";
  std::string big_ = std::string(3 << 20, '\0');  // far more than the socket buffers
  std::unique_ptr<StorageFolder> folder_;
  EventLoop loop_;
  std::vector<Peer> peers_;
};

TEST_F(DownloadTest, OpensOnlyPlainNamesOfRegularFilesOfTheAskedSize) {
  const uint32_t size = static_cast<uint32_t>(content_.size());
  struct Case {
    const char* name;
    uint32_t size;
    DownloadOpen result;
  } cases[] = {
      {"file.doc", size, DownloadOpen::kReady},
      {"file.doc", size - 1, DownloadOpen::kSizeMismatch},
      {"missing.doc", 0, DownloadOpen::kMissing},
      {"incoming", 4096, DownloadOpen::kMissing},  // a folder is not a file
      {"../secret", 6, DownloadOpen::kNotPlain},
      {"..", 0, DownloadOpen::kNotPlain},
      {"", 0, DownloadOpen::kNotPlain},
      {"store\\..\\secret", 6, DownloadOpen::kNotPlain},
  };
  for (const Case& c : cases) {
    int fd = -1;
    EXPECT_EQ(OpenDownloadFile(StorageFolder(storage_), c.name, c.size, &fd), c.result) << c.name;
    EXPECT_EQ(fd >= 0, c.result == DownloadOpen::kReady) << c.name;
    if (fd >= 0) ::close(fd);
  }
}

TEST_F(DownloadTest, SendsTheWholeFileOrNothingAndCloses) {
  DownloadService service(loop_);
  const uint32_t size = static_cast<uint32_t>(content_.size());
  const size_t whole = Ask(service, size, "file.doc");
  const size_t big = Ask(service, static_cast<uint32_t>(big_.size()), "big.pgx");
  const size_t longer = Ask(service, size + 1, "file.doc");
  const size_t outside = Ask(service, 6, "../secret");
  const size_t missing = Ask(service, 1, "nothing-here");
  ASSERT_TRUE(Pump([&] { return AllClosed() && service.Sending() == 0; }));
  EXPECT_EQ(peers_[whole].received, content_);
  EXPECT_TRUE(peers_[big].received == big_) << peers_[big].received.size() << " of " << big_.size() << " bytes";
  for (size_t nothing : {longer, outside, missing}) EXPECT_EQ(peers_[nothing].received, "") << nothing;
  EXPECT_EQ(service.Sending(), 0u);
  EXPECT_EQ(loop_.WatchedCount(), 0u);
  EXPECT_EQ(loop_.TimerCount(), 0u);
}

TEST_F(DownloadTest, DownloadsBeyondTheirTurnsWaitInLineAndAllFinish) {
  DownloadLimits limits;
  limits.perAddress = 2;
  limits.total = 3;
  DownloadService service(loop_, limits);
  for (int i = 0; i < 5; ++i) Ask(service, static_cast<uint32_t>(big_.size()), "big.pgx");
  for (Peer& p : peers_) p.reading = false;
  Pump([] { return false; }, 100);
  // One address: two send, the others wait for a turn.
  EXPECT_EQ(service.Sending(), 2u);
  EXPECT_EQ(service.Waiting(), 3u);
  EXPECT_TRUE(peers_[2].received.empty());

  // The first one read to its end frees a turn for the first in line.
  peers_[0].reading = true;
  ASSERT_TRUE(Pump([&] { return service.Waiting() == 2; }));
  EXPECT_TRUE(peers_[0].received == big_);
  EXPECT_EQ(service.Sending(), 2u);
  EXPECT_EQ(service.Waiting(), 2u);

  for (Peer& p : peers_) p.reading = true;
  ASSERT_TRUE(Pump([&] { return AllClosed() && service.Sending() == 0; }));
  for (const Peer& p : peers_) EXPECT_TRUE(p.received == big_) << p.received.size() << " bytes";
  EXPECT_EQ(service.Sending() + service.Waiting(), 0u);
}

TEST_F(DownloadTest, ATurnsBudgetGoesRoundTheWritableDownloads) {
  DownloadLimits limits;
  limits.bytesPerTurn = 4096;
  limits.bytesPerLoopTurn = 4096;  // one download's piece per turn
  DownloadService service(loop_, limits);
  for (int i = 0; i < 3; ++i) Ask(service, static_cast<uint32_t>(big_.size()), "big.pgx");
  ASSERT_TRUE(Pump([&] { return peers_[0].received.size() >= 64 * 1024; }));
  // Each turn served the next in line, not the same one again and again.
  for (const Peer& p : peers_) {
    EXPECT_GT(p.received.size(), 32u * 1024) << "a download waited while another was served";
    EXPECT_LT(p.received.size(), 128u * 1024);
  }
}

TEST_F(DownloadTest, APeerThatStopsReadingOrNeverGetsATurnIsClosedAfterTheStallTime) {
  DownloadLimits limits;
  limits.perAddress = 1;
  limits.stallMs = 300;
  DownloadService service(loop_, limits);
  const size_t stuck = Ask(service, static_cast<uint32_t>(big_.size()), "big.pgx");
  const size_t behind = Ask(service, static_cast<uint32_t>(big_.size()), "big.pgx");
  peers_[stuck].reading = false;
  peers_[behind].reading = false;
  const int64_t start = EventLoop::NowMs();
  ASSERT_TRUE(Pump([&] { return service.Sending() + service.Waiting() == 0; }, 5000));
  EXPECT_GE(EventLoop::NowMs() - start, 300);
  // Both were closed: what the stuck one got is a part, the other got nothing.
  peers_[stuck].reading = peers_[behind].reading = true;
  ASSERT_TRUE(Pump([&] { return AllClosed(); }));
  EXPECT_GT(peers_[stuck].received.size(), 0u);
  EXPECT_LT(peers_[stuck].received.size(), big_.size());
  EXPECT_EQ(peers_[behind].received, "");
}

TEST_F(DownloadTest, AfterTheLastByteThePeerHasTheLingerTimeToClose) {
  DownloadLimits limits;
  limits.lingerMs = 300;
  DownloadService service(loop_, limits);
  const uint32_t size = static_cast<uint32_t>(content_.size());
  // The peer reads everything but never closes: the server closes after the linger.
  const size_t quiet = Ask(service, size, "file.doc");
  peers_[quiet].answersTheEnd = false;
  const int64_t start = EventLoop::NowMs();
  ASSERT_TRUE(Pump([&] { return peers_[quiet].received.size() == content_.size(); }));
  EXPECT_EQ(service.Sending(), 1u) << "closed before the peer could close";
  ASSERT_TRUE(Pump([&] { return service.Sending() == 0; }));
  EXPECT_GE(EventLoop::NowMs() - start, 300);

  // A peer that closes its end as soon as it has everything ends the linger.
  const size_t prompt = Ask(service, size, "file.doc");
  const int64_t askedAt = EventLoop::NowMs();
  ASSERT_TRUE(Pump([&] { return service.Sending() == 0; }));
  EXPECT_LT(EventLoop::NowMs() - askedAt, 250);
  EXPECT_EQ(peers_[prompt].received, content_);
}

TEST_F(DownloadTest, StopAllClosesEveryDownloadAtOnce) {
  DownloadLimits limits;
  limits.perAddress = 1;
  DownloadService service(loop_, limits);
  Ask(service, static_cast<uint32_t>(big_.size()), "big.pgx");
  Ask(service, static_cast<uint32_t>(big_.size()), "big.pgx");
  for (Peer& p : peers_) p.reading = false;
  Pump([] { return false; }, 50);
  ASSERT_EQ(service.Sending() + service.Waiting(), 2u);
  service.StopAll();
  EXPECT_EQ(service.Sending() + service.Waiting(), 0u);
  EXPECT_EQ(loop_.WatchedCount(), 0u);
  EXPECT_EQ(loop_.TimerCount(), 0u);
  for (Peer& p : peers_) p.reading = true;
  ASSERT_TRUE(Pump([&] { return AllClosed(); }, 2000));
  EXPECT_LT(peers_[0].received.size(), big_.size());
}

}  // namespace
}  // namespace strongbox
