// The system back-end of the event loop: which descriptors are watched for what,
// and the wait for the ready ones. Linux epoll (PollerEpoll.cpp) is the one
// back-end; another system gets a file of its own beside it and is chosen in
// CMakeLists.txt, nowhere else.
#pragma once

#include <cstdint>
#include <vector>

#include "eventloop/EventLoop.h"

namespace eventloop {

class Poller {
 public:
  // An error or hang-up of the descriptor sets every Event bit.
  using Ready = PollerReady;

  // Throws std::system_error when the system gives none.
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Changes what `fd` is watched for from `before` to `after` (either may be 0).
  // False with errno set when the system refuses.
  bool Change(int fd, uint32_t before, uint32_t after);
  // Waits up to `timeoutMs` (-1: without limit) and fills `ready`. The count, 0
  // after a timeout or an interruption by a signal, -1 on failure.
  int Wait(int timeoutMs, std::vector<Ready>& ready);

 private:
  int fd_ = -1;
};

}  // namespace eventloop
