#include "strongbox/DownloadService.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Trace.h"
#include "strongbox/Download.h"
#include "strongbox/StorageFolder.h"

namespace strongbox {

using eventloop::EventLoop;

struct DownloadService::Transfer final : eventloop::FileHandler {
  Transfer(DownloadService& service, int socket) : service(service), socket(socket) {}

  void OnFileEvent(int /*fd*/, uint32_t fired) override {
    if (state == State::kSending && (fired & eventloop::kWritable)) service.Ready(*this);
    else if (state == State::kLingering && (fired & eventloop::kReadable)) service.Drain(*this);
  }

  DownloadService& service;
  const int socket;
  int file = -1;
  off_t offset = 0;
  uint32_t size = 0;
  std::string address;  // the peer's, raw bytes
  State state = State::kWaiting;
  int64_t lastSent = 0;  // or the request, before the first byte
  eventloop::TimerId timer = 0;
  bool inLine = false;  // in ready_
  std::list<std::unique_ptr<Transfer>>::iterator self;
};

namespace {

// The peer's address as bytes: the port is left out, so that every connection
// from one machine (or one router) counts together.
std::string PeerAddress(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
  }
  return {};
}

}  // namespace

DownloadService::DownloadService(EventLoop& loop, DownloadLimits limits) : loop_(loop), limits_(limits) {}

DownloadService::~DownloadService() { StopAll(); }

void DownloadService::Start(int socketFd, uint32_t expected, std::string_view name, const StorageFolder& storage) {
  int file = -1;
  if (OpenDownloadFile(storage, name, expected, &file) != DownloadOpen::kReady) {
    ::close(socketFd);
    return;
  }
  transfers_.push_back(std::make_unique<Transfer>(*this, socketFd));
  Transfer& t = *transfers_.back();
  t.self = std::prev(transfers_.end());
  t.file = file;
  t.size = expected;
  t.address = PeerAddress(socketFd);
  t.lastSent = EventLoop::NowMs();
  ::fcntl(socketFd, F_SETFL, ::fcntl(socketFd, F_GETFL) | O_NONBLOCK);
  ::setsockopt(socketFd, SOL_SOCKET, SO_SNDBUF, &limits_.sendBufferBytes, sizeof limits_.sendBufferBytes);
  t.timer = loop_.AddTimer(limits_.stallMs + 1, [this, &t] { return StallCheck(t); });
  if (HasTurn(t)) {
    Begin(t);
  } else {
    t.state = State::kWaiting;
    waiting_.push_back(&t);
  }
}

bool DownloadService::HasTurn(const Transfer& t) const {
  if (sending_ >= limits_.total) return false;
  auto it = sendingFrom_.find(t.address);
  return it == sendingFrom_.end() || it->second < limits_.perAddress;
}

void DownloadService::Begin(Transfer& t) {
  t.state = State::kSending;
  ++sending_;
  ++sendingFrom_[t.address];
  if (!loop_.Watch(t.socket, eventloop::kWritable, &t)) Finish(t);
}

int64_t DownloadService::StallCheck(Transfer& t) {
  const int64_t idle = EventLoop::NowMs() - t.lastSent;
  if (idle <= static_cast<int64_t>(limits_.stallMs)) return limits_.stallMs + 1 - idle;
  platform::Trace("\r\n10秒钟未发数据");
  t.timer = 0;  // this timer ends with its callback
  Finish(t);
  return eventloop::kNoMore;
}

void DownloadService::Ready(Transfer& t) {
  if (t.inLine) return;
  t.inLine = true;
  ready_.push_back(&t);
  // Timers run after the turn's descriptors: the relays go first.
  if (!sender_) sender_ = loop_.AddTimer(0, [this] { return SendReady(); });
}

int64_t DownloadService::SendReady() {
  size_t budget = limits_.bytesPerLoopTurn;
  while (!ready_.empty() && budget > 0) {
    Transfer& t = *ready_.front();
    ready_.pop_front();
    t.inLine = false;
    Send(t, &budget);
  }
  // What was not served stays first in line; a download still writable is
  // reported again and joins the line's end.
  if (!ready_.empty()) return 0;
  sender_ = 0;
  return eventloop::kNoMore;
}

bool DownloadService::Send(Transfer& t, size_t* budget) {
  size_t share = std::min(limits_.bytesPerTurn, *budget);
  bool ended = false;
  while (t.offset < static_cast<off_t>(t.size) && share > 0) {
    const size_t want = std::min<size_t>(share, t.size - static_cast<size_t>(t.offset));
    const ssize_t sent = ::sendfile(t.socket, t.file, &t.offset, want);
    if (sent > 0) {
      share -= static_cast<size_t>(sent);
      *budget -= static_cast<size_t>(sent);
      t.lastSent = EventLoop::NowMs();
      continue;
    }
    if (sent == 0) {  // the file ended early: what it had is sent
      ended = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;  // the next writable report goes on
    platform::Trace("\r\n关闭下载连接 !");
    Finish(t);
    return false;
  }
  if (ended || t.offset >= static_cast<off_t>(t.size)) {
    Linger(t);
    return false;
  }
  return true;
}

// After the last byte: stop sending and give the peer a moment to read
// everything and close its end, so that our close does not cut the data short.
void DownloadService::Linger(Transfer& t) {
  ::close(t.file);
  t.file = -1;
  ::shutdown(t.socket, SHUT_WR);
  t.state = State::kLingering;
  loop_.CancelTimer(t.timer);
  t.timer = loop_.AddTimer(limits_.lingerMs, [this, &t] {
    t.timer = 0;
    Finish(t);
    return eventloop::kNoMore;
  });
  if (!loop_.Watch(t.socket, eventloop::kReadable, &t)) Finish(t);
}

void DownloadService::Drain(Transfer& t) {
  char sink[4096];
  for (int round = 0; round < 4; ++round) {
    const ssize_t n = ::recv(t.socket, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    Finish(t);  // the peer closed its end (or the connection failed)
    return;
  }
}

void DownloadService::Finish(Transfer& t) {
  if (t.timer) loop_.CancelTimer(t.timer);
  loop_.Unwatch(t.socket);
  ::close(t.socket);
  if (t.file >= 0) ::close(t.file);
  if (t.inLine) ready_.remove(&t);
  if (t.state == State::kWaiting) {
    waiting_.remove(&t);
  } else {
    --sending_;
    auto from = sendingFrom_.find(t.address);
    if (--from->second == 0) sendingFrom_.erase(from);
  }
  const bool freedATurn = t.state != State::kWaiting;
  transfers_.erase(t.self);
  if (freedATurn) StartWaiting();
}

void DownloadService::StartWaiting() {
  // The first in line whose address has a turn free, again and again: a start
  // that fails finishes at once and may change the line.
  for (bool started = true; started && sending_ < limits_.total;) {
    started = false;
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (!HasTurn(**it)) continue;
      Transfer* t = *it;
      waiting_.erase(it);
      Begin(*t);
      started = true;
      break;
    }
  }
}

void DownloadService::StopAll() {
  waiting_.clear();
  ready_.clear();
  if (sender_) loop_.CancelTimer(sender_);
  sender_ = 0;
  while (!transfers_.empty()) {
    Transfer& t = *transfers_.front();
    if (t.timer) loop_.CancelTimer(t.timer);
    loop_.Unwatch(t.socket);
    ::close(t.socket);
    if (t.file >= 0) ::close(t.file);
    transfers_.pop_front();
  }
  sending_ = 0;
  sendingFrom_.clear();
}

}  // namespace strongbox
