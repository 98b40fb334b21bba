/*
 * Tracks a mouse drag in a nested loop: TrackMouseCapture captures the mouse and runs a
 * CaptureTracker. The tracker's application-wide event filter hands the window's moves and left
 * release to the callbacks and ends its ModalLoop with a CaptureEnd code. The capture is released
 * afterwards only if the window still exists.
 */
#include "platform/CaptureLoop.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include "platform/ModalLoop.h"
#include "platform/Window.h"

namespace platform {

namespace {

class CaptureTracker : public QObject {
 public:
  CaptureTracker(Window* window, const std::function<void(QPoint)>& onMove,
                 const std::function<void(QPoint)>& onRelease)
      : window_(window), onMove_(onMove), onRelease_(onRelease) {}

  CaptureEnd Run() {
    // Installed on the application, the filter sees events bound for every object; returning false
    // lets them dispatch as usual.
    QCoreApplication::instance()->installEventFilter(this);
    // A capture released by code between two events is noticed here too.
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [this] { CheckCapture(); });
    watch.start();
    // Messages queued before the press are taken by this loop too: post one more so
    // that the queue is looked at at once.
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    const int code = loop_.Run();
    QCoreApplication::instance()->removeEventFilter(this);
    return static_cast<CaptureEnd>(code);
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (!loop_.IsRunning()) return false;
    // Every event checks the capture first, so losing it ends the loop even when the event belongs
    // to another object.
    if (!CheckCapture()) return false;
    if (object != window_.data()) return false;
    switch (event->type()) {
      case QEvent::MouseMove:
        onMove_(static_cast<QMouseEvent*>(event)->position().toPoint());
        return true;
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
          onRelease_(mouse->position().toPoint());
          loop_.End(static_cast<int>(CaptureEnd::kReleased));
        }
        return true;
      }
      // The window's presses are swallowed while dragging; only a right-button press ends the
      // loop, as kCancelled.
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
          loop_.End(static_cast<int>(CaptureEnd::kCancelled));
        return true;
      // Returning false lets the window still see its own ungrab.
      case QEvent::UngrabMouse:
        loop_.End(static_cast<int>(CaptureEnd::kLost));
        return false;
      default:
        return false;
    }
  }

 private:
  bool CheckCapture() {
    if (!window_ || !window_->HasCapture()) {
      loop_.End(static_cast<int>(CaptureEnd::kLost));
      return false;
    }
    return true;
  }

  QPointer<Window> window_;
  const std::function<void(QPoint)>& onMove_;
  const std::function<void(QPoint)>& onRelease_;
  ModalLoop loop_;
};

}  // namespace

CaptureEnd TrackMouseCapture(Window* window, const std::function<void(QPoint)>& onMove,
                             const std::function<void(QPoint)>& onRelease) {
  // Without a window nothing is captured, and the result is kLost.
  if (!window) return CaptureEnd::kLost;
  QPointer<Window> guard(window);
  window->SetCapture();
  CaptureEnd end;
  {
    CaptureTracker tracker(window, onMove, onRelease);
    end = tracker.Run();
  }
  // A callback may have deleted the window; the guard skips the release then.
  if (guard) guard->ReleaseCapture();
  return end;
}

}  // namespace platform
