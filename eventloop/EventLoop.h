// A single-threaded event loop with two jobs: file events (a descriptor became
// readable or writable, or its peer hung up) and timers. It holds no policy:
// what an event means, how much work a handler does and when a descriptor is
// closed are the handler's business.
//
// Level-triggered: a descriptor that still has data to read, or still has room
// to write, is reported again on the next pass. A handler may therefore stop
// after a fair share of work and the rest waits its turn without any bookkeeping;
// a writer watches kWritable only while it has something to write.
//
// Every pass costs in proportion to the descriptors that are ready, not to those
// watched, so idle connections cost nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace eventloop {

enum Event : uint32_t {
  kReadable = 1u << 0,
  kWritable = 1u << 1,
  kHangUp = 1u << 2,  // the peer closed its end; useful on a descriptor that is not read
};

class FileHandler {
 public:
  // `fired` holds the watched events that happened. An error or a hang-up of the
  // descriptor fires every watched event, so that whatever the handler tries
  // next reports it. The descriptor may be a new one of the same number when a
  // handler earlier in the same pass closed the old one and another was opened:
  // handlers must take a report as a hint (non-blocking calls), never as a fact.
  virtual void OnFileEvent(int fd, uint32_t fired) = 0;

 protected:
  ~FileHandler() = default;
};

using TimerId = uint64_t;
// A timer callback answers the milliseconds after which it runs again, or
// kNoMore.
inline constexpr int64_t kNoMore = -1;
using TimerCallback = std::function<int64_t()>;

class Poller;
struct PollerReady {
  int fd;
  uint32_t events;  // Event bits
};

class EventLoop {
 public:
  // Throws std::system_error when the system gives no poller.
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Watches `fd` for exactly `events` (a mask of Event; 0 is Unwatch) and reports
  // them to `handler`. Changing nothing costs no system call. False, with errno
  // set, when the system refuses the descriptor (a regular file, for one).
  bool Watch(int fd, uint32_t events, FileHandler* handler);
  void Unwatch(int fd);
  // The events `fd` is watched for; 0 when it is not.
  uint32_t Watched(int fd) const;
  size_t WatchedCount() const { return watched_; }

  // Runs `callback` after `delayMs` (at the earliest), and again as it answers.
  TimerId AddTimer(int64_t delayMs, TimerCallback callback);
  // False when no such timer waits (it ended, or never was). A timer may cancel
  // itself from its own callback.
  bool CancelTimer(TimerId id);
  size_t TimerCount() const { return timers_.size(); }

  // One pass: waits up to `timeoutMs` (-1: until something happens, bounded by
  // the next timer) for ready descriptors, runs their handlers, then the timers
  // that are due. Returns how many handlers and timers ran, -1 when the poller
  // failed.
  int RunOnce(int timeoutMs);
  // Passes until Stop(). The thread that runs the loop is its thread from then on.
  void Run();
  // Ends Run() after the current pass; for handlers and timers of this loop.
  void Stop() { stopped_ = true; }
  // True on the thread that runs (or last ran) the loop; false everywhere before
  // a thread first ran it.
  bool OnLoopThread() const { return std::this_thread::get_id() == thread_.load(std::memory_order_relaxed); }

  // Milliseconds of a steady clock, the timers' clock.
  static int64_t NowMs();

 private:
  struct Slot {
    uint32_t events = 0;
    FileHandler* handler = nullptr;
  };
  struct Timer {
    int64_t due = 0;
    TimerCallback callback;
  };

  int64_t WaitLimit(int timeoutMs) const;
  int RunTimers();

  std::unique_ptr<Poller> poller_;
  std::vector<PollerReady> ready_;  // one pass's ready descriptors, kept for the next
  std::vector<Slot> slots_;  // by descriptor
  size_t watched_ = 0;
  std::map<TimerId, Timer> timers_;
  std::set<std::pair<int64_t, TimerId>> queue_;  // (due, id), soonest first
  TimerId nextTimer_ = 1;
  bool stopped_ = false;
  std::atomic<std::thread::id> thread_{};
};

}  // namespace eventloop
