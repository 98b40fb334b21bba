// Many downloads at once beside busy rooms: every one whole, none taking a
// thread, and the rooms relaying meanwhile.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "StrongboxdTest.h"

namespace strongbox::test {
namespace {

// Threads of a process, as /proc/PID/task lists them.
size_t ThreadsOf(pid_t pid) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) ++n;
  return n;
}

struct Reader {
  std::unique_ptr<TestPeer> peer;
  std::string data;
  bool closed = false;
};

// Reads every reader until the server closed them all or the time-out.
bool ReadAll(std::vector<Reader>& readers, int timeoutMs, pid_t server, size_t* mostThreads) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<char> chunk(1 << 16);
  for (;;) {
    std::vector<pollfd> open;
    std::vector<Reader*> owners;
    for (Reader& r : readers) {
      if (r.closed) continue;
      open.push_back({r.peer->Fd(), POLLIN, 0});
      owners.push_back(&r);
    }
    if (open.empty()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    *mostThreads = std::max(*mostThreads, ThreadsOf(server));
    ::poll(open.data(), open.size(), 100);
    for (size_t i = 0; i < open.size(); ++i) {
      if (!open[i].revents) continue;
      const ssize_t n = ::recv(open[i].fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (n > 0) owners[i]->data.append(chunk.data(), static_cast<size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) owners[i]->closed = true;
    }
  }
}

TEST_F(StrongboxdTest, ManyDownloadsAtOnceAreWholeTakeNoThreadAndLeaveTheRoomsRelaying) {
  StartServer({"--room", "1", "--room", "2", "--room", "3"});
  // 150 members in three rooms.
  std::vector<std::unique_ptr<TestPeer>> members;
  for (int i = 0; i < 150; ++i) {
    members.push_back(Peer());
    ASSERT_NE(members.back()->Join(static_cast<uint16_t>(1 + i % 3)), 0u);
  }
  std::string content(1 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The first member (number 120, room 1) uploads the lesson.
  const std::string serverName = Upload(1, 120, 120, 1, "lesson.pgx", content);
  const std::string stored = serverName.substr(0, serverName.find('&'));
  ASSERT_FALSE(stored.empty());
  const size_t threadsBefore = ThreadsOf(server_->pid());

  // More downloads from this one address than may send at once: the rest wait
  // in line. Small receive buffers keep them all under way until they are read.
  constexpr int kDownloads = 250;
  std::vector<Reader> readers(kDownloads);
  for (Reader& r : readers) {
    r.peer = Peer(4096);
    ASSERT_TRUE(r.peer->Send(0x4D, DownloadBody(static_cast<uint32_t>(content.size()), "/" + stored)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ThreadsOf(server_->pid()), threadsBefore) << "downloads took threads";

  // The rooms still relay while every download waits for its reader.
  for (int room = 0; room < 3; ++room) {
    TestPeer& sender = *members[static_cast<size_t>(room)];
    const Bytes action = Wrap(0x6F, ActionBody(5, 1, static_cast<uint16_t>(120 + room), Bytes(8, 7)));
    ASSERT_TRUE(sender.SendBytes(action));
    for (size_t i = static_cast<size_t>(room) + 3; i < members.size(); i += 3) {
      auto relayed = members[i]->Read(5000);
      if (relayed && relayed->type == 0xAB) relayed = members[i]->Read(5000);  // room 1 heard of the upload
      ASSERT_TRUE(relayed) << "member " << i << " got no relay during the downloads";
      EXPECT_EQ(relayed->whole, action);
    }
  }

  size_t mostThreads = 0;
  ASSERT_TRUE(ReadAll(readers, 60000, server_->pid(), &mostThreads)) << "downloads stayed open";
  EXPECT_EQ(mostThreads, threadsBefore) << "downloads took threads";
  size_t whole = 0;
  for (const Reader& r : readers) whole += r.data == content;
  EXPECT_EQ(whole, static_cast<size_t>(kDownloads)) << "downloads not byte for byte the stored file";
  EXPECT_TRUE(server_->WaitForCount(150));
}

}  // namespace
}  // namespace strongbox::test
