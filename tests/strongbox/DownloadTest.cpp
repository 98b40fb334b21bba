#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "strongbox/Download.h"
#include "strongbox/StorageFolder.h"

namespace strongbox {
namespace {

namespace fs = std::filesystem;

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/strongbox-download-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    storage_ = root_ + "/store/";
    fs::create_directories(storage_ + "incoming");
    std::ofstream(storage_ + "file.doc", std::ios::binary) << content_;
    std::ofstream(root_ + "/secret", std::ios::binary) << "secret";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs a download on this thread into one end of a socket pair and returns
  // what the other end received before the close.
  std::string Fetch(uint32_t size, const std::string& name, int running = 1) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::atomic<int> flag{running};
    std::string received;
    std::thread reader([&] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(pair[1], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
      ::close(pair[1]);
    });
    RunDownload(pair[0], size, name, StorageFolder(storage_), flag);
    reader.join();
    return received;
  }

  std::string root_, storage_;
  const std::string content_ = std::string(10000, 'a') + "end";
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

TEST_F(DownloadTest, SendsTheWholeFileOrNothing) {
  const uint32_t size = static_cast<uint32_t>(content_.size());
  EXPECT_EQ(Fetch(size, "file.doc"), content_);
  EXPECT_EQ(Fetch(size + 1, "file.doc"), "");
  EXPECT_EQ(Fetch(6, "../secret"), "");
  // Once the server stops, nothing more is sent.
  EXPECT_EQ(Fetch(size, "file.doc", 0), "");
}

TEST_F(DownloadTest, ThreadsJoinAllWaitsForEveryThread) {
  std::atomic<int> running{1};
  DownloadThreads threads(running);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  threads.Start(pair[0], 4, "nothing-here", std::make_shared<StorageFolder>(storage_));
  char byte;
  EXPECT_EQ(::read(pair[1], &byte, 1), 0);  // closed without data
  ::close(pair[1]);
  running = 0;
  threads.JoinAll();
  EXPECT_EQ(threads.Running(), 0u);
}

}  // namespace
}  // namespace strongbox
