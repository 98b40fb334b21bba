#include "strongbox/Download.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/System.h"
#include "platform/Trace.h"
#include "strongbox/StorageFolder.h"
#include "strongbox/StorageNames.h"

namespace strongbox {

namespace {

constexpr size_t kBlock = 4096;
constexpr uint32_t kStallLimitMs = 10000;
constexpr int kWaitMs = 100;
constexpr uint32_t kLingerMs = 500;

// Sends the file from its start while running; true when its end was reached.
bool SendFile(int socketFd, int fileFd, char* block, const std::atomic<int>& running) {
  uint32_t lastSent = platform::GetTickCount();
  while (running.load(std::memory_order_relaxed) == 1) {
    ssize_t n = ::read(fileFd, block, kBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::Trace("\r\n没有读到数据pos %d,%d", -1, errno);
      return false;
    }
    if (n == 0) return true;
    size_t offset = 0;
    while (offset < static_cast<size_t>(n)) {
      if (running.load(std::memory_order_relaxed) != 1) return false;
      ssize_t sent = ::send(socketFd, block + offset, static_cast<size_t>(n) - offset, MSG_NOSIGNAL);
      if (sent > 0) {
        offset += static_cast<size_t>(sent);
        lastSent = platform::GetTickCount();
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (platform::GetTickCount() - lastSent > kStallLimitMs) {
          platform::Trace("\r\n10秒钟未发数据");
          return false;
        }
        pollfd p{socketFd, POLLOUT, 0};
        ::poll(&p, 1, kWaitMs);
        continue;
      }
      platform::Trace("\r\n关闭下载连接 !");
      return false;
    }
  }
  return false;
}

// After the last byte: stop sending and give the peer up to half a second to read
// everything and close its end, so that our close does not cut the data short.
void Linger(int socketFd, const std::atomic<int>& running) {
  ::shutdown(socketFd, SHUT_WR);
  const uint32_t start = platform::GetTickCount();
  char sink[512];
  while (running.load(std::memory_order_relaxed) == 1) {
    const uint32_t waited = platform::GetTickCount() - start;
    if (waited >= kLingerMs) return;
    pollfd p{socketFd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<uint32_t>(kLingerMs - waited, 50)));
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0) {
      ssize_t n = ::recv(socketFd, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
    }
  }
}

}  // namespace

DownloadOpen OpenDownloadFile(const StorageFolder& storage, std::string_view name, uint32_t expected,
                              int* fileFd) {
  *fileFd = -1;
  if (!IsPlainName(name)) return DownloadOpen::kNotPlain;
  const int fd = storage.OpenStored(name);
  if (fd < 0) return DownloadOpen::kMissing;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) != expected) {
    ::close(fd);
    return DownloadOpen::kSizeMismatch;
  }
  *fileFd = fd;
  return DownloadOpen::kReady;
}

void RunDownload(int socketFd, uint32_t expected, const std::string& name, const StorageFolder& storage,
                 const std::atomic<int>& running) {
  std::unique_ptr<char[]> block(new (std::nothrow) char[kBlock]);
  if (!block) {
    ::close(socketFd);
    return;
  }
  int fileFd = -1;
  const DownloadOpen opened = OpenDownloadFile(storage, name, expected, &fileFd);
  if (opened == DownloadOpen::kNotPlain) {
    ::close(socketFd);
    return;
  }
  bool reachedEnd = false;
  if (opened == DownloadOpen::kReady) {
    reachedEnd = SendFile(socketFd, fileFd, block.get(), running);
    ::close(fileFd);
  }
  if (reachedEnd) Linger(socketFd, running);
  ::close(socketFd);
}

void DownloadThreads::Start(int socketFd, uint32_t expected, std::string name,
                            std::shared_ptr<const StorageFolder> storage) {
  Reap();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([socketFd, expected, name = std::move(name), storage = std::move(storage),
                        &running = running_, done] {
      RunDownload(socketFd, expected, name, *storage, running);
      done->store(true);
    });
    jobs_.push_back(Job{std::move(thread), std::move(done)});
  } catch (...) {
    platform::Trace("download thread failed\n");
    ::close(socketFd);
  }
}

void DownloadThreads::Reap() {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t DownloadThreads::Running() {
  Reap();
  return jobs_.size();
}

void DownloadThreads::JoinAll() {
  for (Job& job : jobs_)
    if (job.thread.joinable()) job.thread.join();
  jobs_.clear();
}

}  // namespace strongbox
