/*
 * Adapts Qt's widget events to numbered handlers. Mouse, wheel and key events become On… calls
 * carrying MK_ flags and virtual key codes, and custom message events go to WindowProc. Qt timers
 * are looked up by their Qt id so that OnTimer gets the caller's own number. timers_ and
 * hasCapture_ are the only state, and the destructor uses both to stop timers and release a grab
 * still held.
 */
#include "platform/Window.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTimerEvent>
#include <QWheelEvent>

#include "platform/Keys.h"

namespace platform {

// Only the left, right and middle buttons and Shift and Control are reported; Alt and other
// buttons are dropped.
unsigned MouseFlagsOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  unsigned flags = 0;
  if (buttons & Qt::LeftButton) flags |= MK_LBUTTON;
  if (buttons & Qt::RightButton) flags |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) flags |= MK_MBUTTON;
  if (modifiers & Qt::ShiftModifier) flags |= MK_SHIFT;
  if (modifiers & Qt::ControlModifier) flags |= MK_CONTROL;
  return flags;
}

Window::Window(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

Window::~Window() {
  for (const auto& [id, qtId] : timers_) killTimer(qtId);
  // OnCaptureChanged is not called here; a virtual call made from a destructor would not reach a
  // subclass anyway.
  if (hasCapture_) releaseMouse();
}

LRESULT Window::SendMessage(unsigned message, WPARAM wParam, LPARAM lParam) {
  return platform::SendMessage(this, message, wParam, lParam);
}

bool Window::PostMessage(unsigned message, WPARAM wParam, LPARAM lParam) {
  return platform::PostMessage(this, message, wParam, lParam);
}

bool Window::SetTimer(unsigned id, unsigned milliseconds) {
  // Killing first makes a second SetTimer with the same number replace the old Qt timer, rather
  // than leave it running with no entry in timers_.
  KillTimer(id);
  int qtId = startTimer(static_cast<int>(milliseconds), Qt::PreciseTimer);
  // startTimer answers 0 when Qt cannot start a timer; the number then stays unregistered.
  if (qtId == 0) return false;
  timers_[id] = qtId;
  return true;
}

bool Window::KillTimer(unsigned id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  killTimer(it->second);
  timers_.erase(it);
  return true;
}

void Window::SetCapture() {
  if (hasCapture_) return;
  hasCapture_ = true;
  grabMouse();
}

void Window::ReleaseCapture() {
  if (!hasCapture_) return;
  hasCapture_ = false;
  releaseMouse();
  OnCaptureChanged();
}

LRESULT Window::WindowProc(unsigned, WPARAM, LPARAM) { return 0; }

bool Window::event(QEvent* event) {
  if (event->type() == kMessageEventType) {
    auto* message = static_cast<MessageEvent*>(event);
    message->result = WindowProc(message->message, message->wParam, message->lParam);
    return true;
  }
  return QWidget::event(event);
}

void Window::timerEvent(QTimerEvent* event) {
  // This is a linear search by Qt id. A timer not started through SetTimer goes on to QWidget.
  for (const auto& [id, qtId] : timers_) {
    if (qtId == event->timerId()) {
      OnTimer(id);
      return;
    }
  }
  QWidget::timerEvent(event);
}

void Window::mousePressEvent(QMouseEvent* event) {
  const unsigned flags = MouseFlagsOf(event->buttons(), event->modifiers());
  const QPoint point = event->position().toPoint();
  // Middle-button presses reach no handler, though the flags still carry MK_MBUTTON while that
  // button is held.
  if (event->button() == Qt::LeftButton) OnLButtonDown(flags, point);
  else if (event->button() == Qt::RightButton) OnRButtonDown(flags, point);
}

void Window::mouseReleaseEvent(QMouseEvent* event) {
  const unsigned flags = MouseFlagsOf(event->buttons(), event->modifiers());
  const QPoint point = event->position().toPoint();
  if (event->button() == Qt::LeftButton) OnLButtonUp(flags, point);
  else if (event->button() == Qt::RightButton) OnRButtonUp(flags, point);
}

void Window::mouseDoubleClickEvent(QMouseEvent* event) {
  const unsigned flags = MouseFlagsOf(event->buttons(), event->modifiers());
  // Any other double click, such as one with the right button, is handled as a plain press, so
  // OnRButtonDown runs again.
  if (event->button() == Qt::LeftButton) OnLButtonDblClk(flags, event->position().toPoint());
  else mousePressEvent(event);
}

void Window::mouseMoveEvent(QMouseEvent* event) {
  OnMouseMove(MouseFlagsOf(event->buttons(), event->modifiers()), event->position().toPoint());
}

void Window::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  // An unhandled wheel event is ignored so that Qt passes it on to the parent widget.
  if (!OnMouseWheel(MouseFlagsOf(event->buttons(), event->modifiers()), delta,
                    event->globalPosition().toPoint()))
    event->ignore();
}

void Window::keyPressEvent(QKeyEvent* event) {
  const unsigned key = VirtualKeyFromQt(event->key());
  // The repeat count is always 1, and auto-repeat sets 0x4000 in the flags. A letter key reaches
  // both handlers: pressing A with text a gives OnKeyDown('A') and then OnChar("a").
  if (key != 0) OnKeyDown(key, 1, event->isAutoRepeat() ? 0x4000u : 0u);
  if (!event->text().isEmpty()) OnChar(event->text());
  // Only a key with neither a code nor text goes on to QWidget, so it can reach the parent.
  if (key == 0 && event->text().isEmpty()) QWidget::keyPressEvent(event);
}

void Window::keyReleaseEvent(QKeyEvent* event) {
  const unsigned key = VirtualKeyFromQt(event->key());
  if (key != 0) OnKeyUp(key, 1, 0);
  else QWidget::keyReleaseEvent(event);
}

void Window::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  OnSize(event->size().width(), event->size().height());
}

unsigned VirtualKeyFromQt(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: break;
  }
  // Function keys map in sequence from VK_F1, so F5 gives 0x74. Letters and digits take their
  // uppercase ASCII codes, so Key_C gives 'C'.
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return VK_F1 + (qtKey - Qt::Key_F1);
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 'A' + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return '0' + (qtKey - Qt::Key_0);
  return 0;
}

}  // namespace platform
