/*
 * Checks message delivery in the platform layer: PostMessage queues a message for later, in-order
 * delivery, SendMessage calls the target's handler at once and returns its result, even from
 * another thread, and MessageReceiver handles messages without a window. RecordingWindow records
 * every message and answers with twice its wParam, so a result shows which handler produced it.
 * Window timers, the Trace hook and scripted dialog answers are covered as well.
 */
#include <QCoreApplication>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Dialogs.h"
#include "platform/Message.h"
#include "platform/Trace.h"
#include "platform/Window.h"

using namespace platform;
using testing_support::WaitUntil;
using namespace std::chrono_literals;

namespace {

class RecordingWindow : public Window {
 public:
  std::vector<std::tuple<unsigned, WPARAM, LPARAM>> messages;
  std::vector<unsigned> timers;

 protected:
  LRESULT WindowProc(unsigned message, WPARAM wParam, LPARAM lParam) override {
    messages.emplace_back(message, wParam, lParam);
    // 222 yields 444 and 21 yields 42 in the tests below.
    return static_cast<LRESULT>(wParam * 2);
  }
  // Timer ticks arrive here rather than through WindowProc, so messages and timers are recorded
  // apart.
  void OnTimer(unsigned id) override { timers.push_back(id); }
};

}  // namespace

TEST(Messages, PostIsDeliveredLaterInOrderAndSendAtOnceWithItsResult) {
  RecordingWindow window;
  EXPECT_TRUE(PostMessage(&window, 1585, 1, 7));
  EXPECT_TRUE(PostMessage(&window, 1585, 3, 0));
  // Posted messages wait for the event loop, so the send below is recorded first, at index 0, and
  // the two posts follow in posting order.
  EXPECT_TRUE(window.messages.empty());
  EXPECT_EQ(window.SendMessage(8955, 222, 0), 444);
  ASSERT_EQ(window.messages.size(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return window.messages.size() == 3; }));
  EXPECT_EQ(window.messages[1], std::make_tuple(1585u, WPARAM{1}, LPARAM{7}));
  EXPECT_EQ(window.messages[2], std::make_tuple(1585u, WPARAM{3}, LPARAM{0}));
  // A null target fails: Post gives false and Send gives 0.
  EXPECT_FALSE(PostMessage(nullptr, 1, 0, 0));
  EXPECT_EQ(SendMessage(nullptr, 1, 0, 0), 0);
}

TEST(Messages, OtherThreadsPostAndSendToTheOwningThread) {
  RecordingWindow window;
  std::atomic<LRESULT> sendResult{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    PostMessage(&window, 1026, 50, 0);
    // The post was queued before this send, so it is handled first and sits at index 0.
    sendResult = SendMessage(&window, 1025, 21, 0);  // blocks until handled here
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(sendResult.load(), 42);
  ASSERT_TRUE(WaitUntil([&] { return window.messages.size() == 2; }));
  EXPECT_EQ(std::get<0>(window.messages[0]), 1026u);
}

TEST(Messages, ReceiverObjectHandlesMessagesWithoutAWindow) {
  std::vector<unsigned> seen;
  MessageReceiver receiver([&](unsigned message, WPARAM, LPARAM) {
    seen.push_back(message);
    return LRESULT{5};
  });
  // The lambda's return value becomes the send result.
  EXPECT_EQ(SendMessage(&receiver, 4444, 1, 0), 5);
  EXPECT_EQ(seen, std::vector<unsigned>{4444});
}

TEST(WindowTimers, NumberedTimersFireUntilKilled) {
  RecordingWindow window;
  ASSERT_TRUE(window.SetTimer(58, 10));
  ASSERT_TRUE(window.SetTimer(5, 10));
  ASSERT_TRUE(WaitUntil([&] {
    return std::count(window.timers.begin(), window.timers.end(), 58u) >= 2 &&
           std::count(window.timers.begin(), window.timers.end(), 5u) >= 2;
  }));
  EXPECT_TRUE(window.KillTimer(58));
  // The second kill fails because timer 58 is already gone.
  EXPECT_FALSE(window.KillTimer(58));
  window.timers.clear();
  // Timer 5 keeps the same interval: by its third round a live 58 would have fired.
  ASSERT_TRUE(WaitUntil([&] { return std::count(window.timers.begin(), window.timers.end(), 5u) >= 3; }));
  EXPECT_EQ(std::count(window.timers.begin(), window.timers.end(), 58u), 0);
}

TEST(Trace, HookReceivesFormatAndText) {
  testing_support::TraceCapture capture;
  Trace("包太大：%d\n", 40957);
  // The hook sees both the raw format and the formatted text, with 40957 substituted for %d.
  EXPECT_TRUE(capture.Contains("包太大：%d\n", "包太大：40957\n"));
}

TEST(Dialogs, ResponderAnswersInsteadOfTheUser) {
  // Answers are used in request order: IDNO for the message box, IDOK with a path for the open
  // dialog, IDCANCEL and no path for the save dialog.
  testing_support::DialogScript script({{IDNO, {}}, {IDOK, "/tmp/a.pdf"}, {IDCANCEL, {}}});
  EXPECT_EQ(MessageBox(nullptr, "Close the Document？", "Folio", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(GetOpenFileName(nullptr, "Open", "PDF (*.pdf)"), std::optional<std::string>("/tmp/a.pdf"));
  EXPECT_EQ(GetSaveFileName(nullptr, "Save", "Drawing (*.skt)"), std::nullopt);
  ASSERT_EQ(script.Requests().size(), 3u);
  EXPECT_EQ(script.Requests()[0].text, "Close the Document？");
  EXPECT_EQ(script.Requests()[0].style, unsigned{MB_YESNO | MB_ICONQUESTION});
  EXPECT_EQ(script.Requests()[1].kind, DialogRequest::Kind::kOpenFile);
  EXPECT_EQ(script.Requests()[2].kind, DialogRequest::Kind::kSaveFile);
}
