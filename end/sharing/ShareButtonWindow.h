// ShareButtonWindow: the push window of application sharing. A small frameless tool window
// with one icon button ("发送程序界面") that rides on the caption of whatever window
// is in the foreground: its follow timer (5, every 100 ms) keeps it 90 pixels left
// of that window's right edge and 6 below its top. Pressing the button asks the
// document window to share the window under it (commands::kShareWindow).
//
// It needs an X11 display (Qt's xcb platform, XWayland included); elsewhere
// ShowPushWindow fails with the text to show.
#pragma once

#include <QPoint>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "commands/CommandIds.h"
#include "platform/Window.h"
#include "sharing/X11Desktop.h"

class IconButton;
class PageView;

namespace drawing {
class PageDrawing;
}

class ShareButtonWindow : public platform::Window {
 public:
  // The command the button issues: share the window under the push window.
  static constexpr unsigned kShareCommand = commands::kShareWindow;
  static constexpr char kToolTip[] = "发送程序界面";
  // Outer size of the window (the button fills it).
  static constexpr int kWidth = 24;
  static constexpr int kHeight = 18;

  // `issueCommand` carries the button's command to the document window.
  explicit ShareButtonWindow(std::function<void(unsigned)> issueCommand);
  ~ShareButtonWindow() override;

  // Shows the window on the caption of `frame` (the document window; its top-level
  // window is brought to the front) and starts following the foreground window.
  // False, showing nothing, without an X11 display; *why then says so.
  bool ShowPushWindow(QWidget* frame, std::string* why);
  // Stops following, hides the window and forgets its position.
  void HidePushWindow();
  // After a capture: the sharing view and the drawing of its page 0.
  void AttachCapture(drawing::PageDrawing* drawing, PageView* view);

  // One tick of the follow timer. True when the window moved.
  bool FollowForeground();

  // Where the window was last placed (screen, top-left corner); 0, 0 when hidden.
  QPoint Position() const { return position_; }
  bool IsFollowing() const { return HasTimer(sharing::kFollowTimer); }
  IconButton* Button() const { return button_; }
  const sharing::X11Desktop* Desktop() const { return desktop_.get(); }
  // The X11 window of this window.
  sharing::WindowId WindowId();
  PageView* SharedView() const;
  // The drawing of the last capture while its view still shows that capture.
  drawing::PageDrawing* SharedDrawing() const;

 protected:
  void OnTimer(unsigned id) override;

 private:
  void PlaceAt(QPoint point);

  std::function<void(unsigned)> issueCommand_;
  IconButton* button_;
  std::unique_ptr<sharing::X11Desktop> desktop_;
  QPoint position_;
  QPointer<PageView> sharedView_;
  drawing::PageDrawing* sharedDrawing_ = nullptr;
};
