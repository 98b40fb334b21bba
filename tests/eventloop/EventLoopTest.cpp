// The event loop on socket pairs: what fires when, timers, and calls from other
// threads.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "eventloop/EventLoop.h"
#include "eventloop/LoopCaller.h"

namespace eventloop {
namespace {

// Records what fired and runs an optional action on each report.
struct Recorder final : FileHandler {
  // The report is stored before the action runs, so an action that unwatches another descriptor
  // still leaves this report counted.
  void OnFileEvent(int fd, uint32_t fired) override {
    reports.push_back({fd, fired});
    if (action) action(fd, fired);
  }
  struct Report {
    int fd;
    uint32_t fired;
  };
  std::vector<Report> reports;
  // Left empty, it is skipped.
  std::function<void(int, uint32_t)> action;
};

class EventLoopTest : public ::testing::Test {
 protected:
  // A connected, non-blocking stream pair; [0] is watched, [1] is the peer.
  std::vector<int> Pair() {
    int fds[2];
    // Non-blocking, so a write or read in a test never stalls. Both ends are kept in open_ so that
    // TearDown closes them.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    open_.push_back(fds[0]);
    open_.push_back(fds[1]);
    return {fds[0], fds[1]};
  }
  void TearDown() override {
    for (int fd : open_) ::close(fd);
  }
  static void Put(int fd, const std::string& text) {
    // A short write fails the test, because every case relies on the whole text being queued at
    // once.
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  EventLoop loop_;
  std::vector<int> open_;
};

TEST_F(EventLoopTest, ReportsWhatIsWatchedAndReadyUntilItIsDone) {
  struct Case {
    const char* what;
    uint32_t watched;
    std::function<void(int peer)> make;
    uint32_t fired;  // 0: nothing may fire
  } cases[] = {
      {"nothing to read", kReadable, [](int) {}, 0},
      {"data to read", kReadable, [](int peer) { Put(peer, "x"); }, kReadable},
      {"room to write", kWritable, [](int) {}, kWritable},
      {"both", kReadable | kWritable, [](int peer) { Put(peer, "x"); }, kReadable | kWritable},
      {"data, but only writing watched", kWritable, [](int peer) { Put(peer, "x"); }, kWritable},
      {"the peer left, only hang-up watched", kHangUp, [](int peer) { ::shutdown(peer, SHUT_WR); }, kHangUp},
      {"the peer left, reading watched", kReadable, [](int peer) { ::shutdown(peer, SHUT_WR); }, kReadable},
      {"data but no hang-up", kHangUp, [](int peer) { Put(peer, "x"); }, 0},
  };
  // Each case gets a fresh pair and recorder, so reports from one case cannot leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> pair = Pair();
    Recorder recorder;
    ASSERT_TRUE(loop_.Watch(pair[0], c.watched, &recorder));
    c.make(pair[1]);
    // Level-triggered: nothing is consumed, so it fires on every pass.
    for (int pass = 0; pass < 2; ++pass) {
      loop_.RunOnce(0);
      if (c.fired == 0) {
        EXPECT_TRUE(recorder.reports.empty());
        continue;
      }
      // Exactly one report per pass: after the first pass there is 1, and after the second there
      // are 2.
      ASSERT_EQ(recorder.reports.size(), static_cast<size_t>(pass + 1));
      EXPECT_EQ(recorder.reports.back().fd, pair[0]);
      EXPECT_EQ(recorder.reports.back().fired, c.fired);
    }
    // The peer's data or hang-up is still pending, so the empty report list after this shows that
    // Unwatch alone stops delivery.
    loop_.Unwatch(pair[0]);
    recorder.reports.clear();
    loop_.RunOnce(0);
    EXPECT_TRUE(recorder.reports.empty()) << "reported after Unwatch";
  }
  // Every case unwatched its descriptor, so nothing remains registered.
  EXPECT_EQ(loop_.WatchedCount(), 0u);
}

TEST_F(EventLoopTest, ReadingWhatIsThereEndsTheReports) {
  const std::vector<int> pair = Pair();
  Recorder recorder;
  // Reading one byte per report drains "abc" in three passes. Passes four and five find nothing
  // ready, so the total is 3.
  recorder.action = [](int fd, uint32_t) {
    char byte;
    ASSERT_EQ(::read(fd, &byte, 1), 1);  // one byte per report: a fair share
  };
  ASSERT_TRUE(loop_.Watch(pair[0], kReadable, &recorder));
  Put(pair[1], "abc");
  for (int pass = 0; pass < 5; ++pass) loop_.RunOnce(0);
  EXPECT_EQ(recorder.reports.size(), 3u);
}

TEST_F(EventLoopTest, WatchChangesTheMaskAndRefusesWhatCannotBePolled) {
  const std::vector<int> pair = Pair();
  Recorder recorder;
  ASSERT_TRUE(loop_.Watch(pair[0], kReadable, &recorder));
  // Watching an already watched descriptor replaces its mask instead of adding a second entry.
  ASSERT_TRUE(loop_.Watch(pair[0], kReadable | kWritable, &recorder));
  EXPECT_EQ(loop_.Watched(pair[0]), kReadable | kWritable);
  ASSERT_TRUE(loop_.Watch(pair[0], kReadable, &recorder));
  loop_.RunOnce(0);
  EXPECT_TRUE(recorder.reports.empty()) << "writable is no longer watched";
  // A mask of 0 removes the descriptor, which is why WatchedCount drops to 0.
  ASSERT_TRUE(loop_.Watch(pair[0], 0, &recorder));
  EXPECT_EQ(loop_.Watched(pair[0]), 0u);
  EXPECT_EQ(loop_.WatchedCount(), 0u);

  // The file is unlinked at once, so it disappears when it is closed.
  char name[] = "/tmp/eventloop-test-XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  ::unlink(name);
  EXPECT_FALSE(loop_.Watch(file, kReadable, &recorder)) << "a regular file cannot be polled";
  EXPECT_EQ(loop_.Watched(file), 0u);
  EXPECT_FALSE(loop_.Watch(-1, kReadable, &recorder));
  ::close(file);
}

// Both descriptors are ready in the same pass. Whichever handler runs first unwatches the other,
// so the two counts add up to exactly one.
TEST_F(EventLoopTest, AHandlerThatClosesAnotherKeepsItsReportFromBeingDelivered) {
  const std::vector<int> a = Pair(), b = Pair();
  Recorder first, second;
  // Whichever runs first stops watching the other.
  first.action = [&](int, uint32_t) { loop_.Unwatch(b[0]); };
  second.action = [&](int, uint32_t) { loop_.Unwatch(a[0]); };
  ASSERT_TRUE(loop_.Watch(a[0], kReadable, &first));
  ASSERT_TRUE(loop_.Watch(b[0], kReadable, &second));
  Put(a[1], "x");
  Put(b[1], "y");
  loop_.RunOnce(0);
  EXPECT_EQ(first.reports.size() + second.reports.size(), 1u);
}

TEST_F(EventLoopTest, TimersRunInOrderAgainAsTheyAskAndNotWhenCancelled) {
  std::vector<std::string> ran;
  int repeats = 0;
  // Before the timers are added: their delays count from then.
  const int64_t start = EventLoop::NowMs();
  loop_.AddTimer(30, [&] { ran.push_back("30"); return kNoMore; });
  loop_.AddTimer(10, [&] { ran.push_back("10"); return kNoMore; });
  // Cancelling a second time returns false, because the id is already gone.
  const TimerId cancelled = loop_.AddTimer(20, [&] { ran.push_back("cancelled"); return kNoMore; });
  loop_.AddTimer(5, [&] {
    ran.push_back("repeat");
    // The first two runs return 5 and re-arm; the third returns kNoMore. That makes three runs in
    // all.
    return ++repeats < 3 ? 5 : kNoMore;
  });
  EXPECT_TRUE(loop_.CancelTimer(cancelled));
  EXPECT_FALSE(loop_.CancelTimer(cancelled));
  // Three remain after the cancel: the 30, the 10 and the repeating one.
  EXPECT_EQ(loop_.TimerCount(), 3u);
  while (loop_.TimerCount() > 0 && EventLoop::NowMs() - start < 5000) loop_.RunOnce(-1);
  EXPECT_EQ(loop_.TimerCount(), 0u);
  // The repeating timer's runs fall around the others; what matters is that
  // each ran as often as it asked and the single ones in their order.
  std::vector<std::string> single;
  for (const std::string& name : ran)
    if (name != "repeat") single.push_back(name);
  EXPECT_EQ(single, (std::vector<std::string>{"10", "30"}));
  EXPECT_EQ(repeats, 3);
  // The 30 ms timer has run, so at least 30 ms have passed since start.
  EXPECT_GE(EventLoop::NowMs() - start, 30);
}

TEST_F(EventLoopTest, TimerMayCancelItselfOrAnotherAndAddOne) {
  TimerId self = 0, other = 0;
  int selfRuns = 0, otherRuns = 0, addedRuns = 0;
  // Returning 0 would re-arm this timer with no delay, but the cancel made inside the callback
  // wins.
  self = loop_.AddTimer(0, [&] {
    ++selfRuns;
    EXPECT_TRUE(loop_.CancelTimer(self));
    EXPECT_TRUE(loop_.CancelTimer(other));
    loop_.AddTimer(0, [&] { ++addedRuns; return kNoMore; });
    return 0;  // would run again, but it cancelled itself
  });
  other = loop_.AddTimer(1000, [&] { ++otherRuns; return kNoMore; });
  // The first pass runs self; the timer it added runs on the second.
  loop_.RunOnce(0);
  loop_.RunOnce(0);
  EXPECT_EQ(selfRuns, 1);
  EXPECT_EQ(otherRuns, 0);
  EXPECT_EQ(addedRuns, 1) << "a timer added by a timer runs on a later pass";
  EXPECT_EQ(loop_.TimerCount(), 0u);
}

// RunOnce(-1) has no timeout of its own, so the 50 ms timer is what ends the wait.
TEST_F(EventLoopTest, AWaitEndsAtTheNextTimer) {
  bool fired = false;
  loop_.AddTimer(50, [&] { fired = true; return kNoMore; });
  const int64_t start = EventLoop::NowMs();
  while (!fired && EventLoop::NowMs() - start < 5000) loop_.RunOnce(-1);  // would wait forever without the timer
  EXPECT_TRUE(fired);
  EXPECT_GE(EventLoop::NowMs() - start, 50);
}

// The timer returns 0 to re-arm on every pass. Stop on the third run makes Run return after that
// pass.
TEST_F(EventLoopTest, StopEndsRunAfterThePass) {
  int runs = 0;
  loop_.AddTimer(0, [&] {
    if (++runs == 3) loop_.Stop();
    return 0;
  });
  loop_.Run();
  EXPECT_EQ(runs, 3);
}

TEST(LoopCaller, RunsWorkOnTheLoopThreadAndBringsBackFailures) {
  EventLoop loop;
  LoopCaller caller(loop);
  bool running = true;  // the loop's thread only
  std::thread::id loopThread;
  // Work handed over before the thread first runs the loop waits for it.
  std::thread thread([&] {
    loopThread = std::this_thread::get_id();
    while (running) loop.RunOnce(-1);
  });

  std::thread::id ranOn;
  // Call blocks until the work has run on the loop thread, so ranOn is set by the time it returns.
  caller.Call([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, loopThread);
  EXPECT_NE(ranOn, std::this_thread::get_id());

  // An exception thrown on the loop thread is rethrown in the calling thread.
  EXPECT_THROW(caller.Call([] { throw std::runtime_error("refused"); }), std::runtime_error);

  // Several threads at once: every call runs once.
  std::atomic<int> total{0};
  std::vector<std::thread> callers;
  // Four threads each make 100 calls, so the expected total is 400.
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      for (int k = 0; k < 100; ++k) caller.Call([&] { ++total; });
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(total.load(), 400);

  // On the loop's own thread it runs at once (no deadlock).
  bool inner = false;
  // The inner Call is made on the loop thread and runs directly; waiting for the loop there would
  // block forever.
  caller.Call([&] { caller.Call([&] { inner = true; }); });
  EXPECT_TRUE(inner);

  // The flag is changed through Call, so only the loop thread writes it; the loop thread then
  // leaves its while loop and join returns.
  caller.Call([&] { running = false; });
  thread.join();
}

}  // namespace
}  // namespace eventloop
