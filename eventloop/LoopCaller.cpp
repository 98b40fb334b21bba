#include "eventloop/LoopCaller.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <system_error>

namespace eventloop {

struct LoopCaller::Job {
  const std::function<void()>* work;
  std::exception_ptr failure;
  bool finished = false;
};

LoopCaller::LoopCaller(EventLoop& loop) : loop_(loop), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  if (!loop_.Watch(wake_, kReadable, this)) {
    const int error = errno;
    ::close(wake_);
    throw std::system_error(error, std::generic_category(), "watching the eventfd");
  }
}

LoopCaller::~LoopCaller() {
  loop_.Unwatch(wake_);
  ::close(wake_);
}

void LoopCaller::Call(const std::function<void()>& work) {
  if (loop_.OnLoopThread()) {
    work();
    return;
  }
  Job job{&work, nullptr};
  std::unique_lock<std::mutex> lock(mutex_);
  jobs_.push_back(&job);
  const uint64_t one = 1;
  // Only fails when the counter would overflow, and then the loop is woken anyway.
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
  done_.wait(lock, [&job] { return job.finished; });
  if (job.failure) std::rethrow_exception(job.failure);
}

void LoopCaller::OnFileEvent(int /*fd*/, uint32_t /*fired*/) {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof count);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!jobs_.empty()) {
    Job* job = jobs_.front();
    jobs_.pop_front();
    // The caller's thread waits, so the work runs without the lock: it may call
    // back into whatever the callers use.
    lock.unlock();
    try {
      (*job->work)();
    } catch (...) {
      job->failure = std::current_exception();
    }
    lock.lock();
    job->finished = true;
    done_.notify_all();
  }
}

}  // namespace eventloop
