/*
 * Implements EventLoop over a Poller: a vector of slots indexed by descriptor holds each watched
 * mask and handler, while timers_ finds a timer by id and queue_ orders (due, id) pairs for the
 * next deadline. RunOnce waits in the poller no longer than the soonest timer allows, dispatches
 * the ready descriptors through their slots, then runs the due timers. Watch and Unwatch keep
 * watched_ equal to the number of slots with a nonzero mask.
 */
#include "eventloop/EventLoop.h"

#include <cerrno>
#include <chrono>
#include <climits>

#include "eventloop/Poller.h"

namespace eventloop {

EventLoop::EventLoop() : poller_(std::make_unique<Poller>()) {}

EventLoop::~EventLoop() = default;

int64_t EventLoop::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool EventLoop::Watch(int fd, uint32_t events, FileHandler* handler) {
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  // Unknown bits are dropped, so a mask of unknown bits alone unwatches the descriptor.
  events &= kReadable | kWritable | kHangUp;
  if (events == 0) {
    Unwatch(fd);
    return true;
  }
  // Slots grow to the highest descriptor seen and never shrink.
  if (static_cast<size_t>(fd) >= slots_.size()) slots_.resize(static_cast<size_t>(fd) + 1);
  Slot& slot = slots_[static_cast<size_t>(fd)];
  // The poller gets the old and new masks and is called only when they differ; when it refuses,
  // the slot keeps its old mask and handler.
  if (slot.events != events && !poller_->Change(fd, slot.events, events)) return false;
  if (slot.events == 0) ++watched_;
  slot.events = events;
  slot.handler = handler;
  return true;
}

void EventLoop::Unwatch(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= slots_.size()) return;
  Slot& slot = slots_[static_cast<size_t>(fd)];
  if (slot.events == 0) return;
  // The poller's answer is not checked: the slot is cleared whatever it says.
  poller_->Change(fd, slot.events, 0);
  slot = Slot{};
  --watched_;
}

uint32_t EventLoop::Watched(int fd) const {
  if (fd < 0 || static_cast<size_t>(fd) >= slots_.size()) return 0;
  return slots_[static_cast<size_t>(fd)].events;
}

TimerId EventLoop::AddTimer(int64_t delayMs, TimerCallback callback) {
  const TimerId id = nextTimer_++;
  // A negative delay counts as zero, so the timer runs on the next pass.
  const int64_t due = NowMs() + (delayMs > 0 ? delayMs : 0);
  timers_.emplace(id, Timer{due, std::move(callback)});
  // The id in the key keeps timers with the same due time apart and runs them in creation order.
  queue_.emplace(due, id);
  return id;
}

bool EventLoop::CancelTimer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  queue_.erase({it->second.due, id});
  timers_.erase(it);
  return true;
}

int64_t EventLoop::WaitLimit(int timeoutMs) const {
  if (queue_.empty()) return timeoutMs;
  const int64_t untilTimer = queue_.begin()->first - NowMs();
  const int64_t limit = untilTimer < 0 ? 0 : untilTimer;
  // A timer due in 30 ms with timeoutMs 100 gives 30; an overdue timer gives 0, so the poll does
  // not block.
  return timeoutMs < 0 ? limit : (limit < timeoutMs ? limit : timeoutMs);
}

int EventLoop::RunTimers() {
  // Only the timers due now: one that asks to run again at once waits for the
  // next pass, so that it cannot keep the descriptors waiting.
  const int64_t now = NowMs();
  std::vector<TimerId> due;
  for (auto it = queue_.begin(); it != queue_.end() && it->first <= now;) {
    due.push_back(it->second);
    it = queue_.erase(it);
  }
  int ran = 0;
  for (TimerId id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // cancelled by an earlier timer of this pass
    // The callback is moved out, so that cancelling itself does not destroy the
    // function while it runs.
    TimerCallback callback = std::move(it->second.callback);
    const int64_t again = callback();
    ++ran;
    it = timers_.find(id);
    if (it == timers_.end()) continue;
    if (again < 0) {
      timers_.erase(it);
      continue;
    }
    it->second.callback = std::move(callback);
    // Rescheduled from when the callback returned, not from its old due time, so a slow callback
    // pushes its next run later.
    it->second.due = NowMs() + again;
    queue_.emplace(it->second.due, id);
  }
  return ran;
}

int EventLoop::RunOnce(int timeoutMs) {
  // Records the calling thread as the loop thread whenever it differs from the stored one.
  if (!OnLoopThread()) thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  const int64_t limit = WaitLimit(timeoutMs);
  // The poller takes an int, so a far timer is clamped to INT_MAX milliseconds.
  const int n = poller_->Wait(limit > INT_MAX ? INT_MAX : static_cast<int>(limit), ready_);
  if (n < 0) return -1;
  int ran = 0;
  for (const Poller::Ready& r : ready_) {
    // A handler earlier in this pass may have stopped watching it.
    if (static_cast<size_t>(r.fd) >= slots_.size()) continue;
    const Slot& slot = slots_[static_cast<size_t>(r.fd)];
    // Masking by the current slot drops events the handler stopped watching earlier in this pass;
    // an unwatched slot has mask 0.
    const uint32_t fired = r.events & slot.events;
    if (fired == 0 || slot.handler == nullptr) continue;
    slot.handler->OnFileEvent(r.fd, fired);
    ++ran;
  }
  return ran + RunTimers();
}

void EventLoop::Run() {
  stopped_ = false;
  while (!stopped_) {
    // A poller failure ends Run just as Stop does.
    if (RunOnce(-1) < 0) break;
  }
}

}  // namespace eventloop
