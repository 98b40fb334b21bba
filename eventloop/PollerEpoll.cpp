/*
 * Runs the poller on one epoll descriptor held from construction to destruction. Change turns the
 * loop's event bits into epoll flags and picks add, delete or modify from the before and after
 * masks; Wait turns the reported flags back into event bits for the loop.
 */
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "eventloop/EventLoop.h"
#include "eventloop/Poller.h"

namespace eventloop {

namespace {

// As many ready descriptors as one wait reports; more wait for the next pass.
constexpr int kMaxReadyPerWait = 512;

uint32_t ToEpoll(uint32_t events) {
  uint32_t mask = 0;
  if (events & kReadable) mask |= EPOLLIN;
  if (events & kWritable) mask |= EPOLLOUT;
  if (events & kHangUp) mask |= EPOLLRDHUP;
  return mask;
}

}  // namespace

Poller::Poller() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
}

Poller::~Poller() { ::close(fd_); }

bool Poller::Change(int fd, uint32_t before, uint32_t after) {
  epoll_event event{};
  event.events = ToEpoll(after);
  event.data.fd = fd;
  // An empty `before` always adds, so a change from 0 to 0 still registers the descriptor with no
  // flags; for example kReadable to 0 deletes it.
  const int op = before == 0 ? EPOLL_CTL_ADD : after == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
  return ::epoll_ctl(fd_, op, fd, &event) == 0;
}

int Poller::Wait(int timeoutMs, std::vector<Ready>& ready) {
  epoll_event events[kMaxReadyPerWait];
  const int n = ::epoll_wait(fd_, events, kMaxReadyPerWait, timeoutMs);
  ready.clear();
  // A signal interruption reads as an empty pass, like a timeout.
  if (n < 0) return errno == EINTR ? 0 : -1;
  for (int i = 0; i < n; ++i) {
    const uint32_t e = events[i].events;
    uint32_t mask = 0;
    if (e & EPOLLIN) mask |= kReadable;
    if (e & EPOLLOUT) mask |= kWritable;
    if (e & EPOLLRDHUP) mask |= kHangUp;
    // epoll reports these without being asked, so every bit is set and any watcher learns of the
    // failure.
    if (e & (EPOLLERR | EPOLLHUP)) mask |= kReadable | kWritable | kHangUp;
    ready.push_back({events[i].data.fd, mask});
  }
  return n;
}

}  // namespace eventloop
