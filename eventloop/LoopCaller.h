// Lets other threads have work done on a loop's thread: Call queues the work,
// wakes the loop through an eventfd and waits until the work has run there. The
// loop's own thread runs it at once. This is how a program that runs the loop on
// a thread of its own hands it work.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "eventloop/EventLoop.h"

namespace eventloop {

class LoopCaller final : private FileHandler {
 public:
  // Made on the loop's thread, or before any thread runs the loop. Throws
  // std::system_error when no eventfd can be had.
  explicit LoopCaller(EventLoop& loop);
  // On the loop's thread, or after it ended; calls still waiting are not run.
  ~LoopCaller();
  LoopCaller(const LoopCaller&) = delete;
  LoopCaller& operator=(const LoopCaller&) = delete;

  // Runs `work` on the loop's thread and returns once it has run; an exception
  // it throws is thrown here. The loop must be running (or this must be its
  // thread).
  void Call(const std::function<void()>& work);

 private:
  struct Job;
  void OnFileEvent(int fd, uint32_t fired) override;

  EventLoop& loop_;
  int wake_ = -1;
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<Job*> jobs_;
};

}  // namespace eventloop
