// Base of our window classes: numbered messages go to WindowProc, Qt input events
// to On… handlers with the parameters our handlers expect, numbered timers to
// OnTimer. Painting stays Qt's unless a subclass takes it over.
#pragma once

#include <QPoint>
#include <QWidget>
#include <map>

#include "platform/Message.h"

namespace platform {

class Window : public QWidget {
 public:
  explicit Window(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~Window() override;

  LRESULT SendMessage(unsigned message, WPARAM wParam = 0, LPARAM lParam = 0);
  bool PostMessage(unsigned message, WPARAM wParam = 0, LPARAM lParam = 0);

  // Starts (or restarts) timer `id`; OnTimer(id) runs every `milliseconds`.
  bool SetTimer(unsigned id, unsigned milliseconds);
  bool KillTimer(unsigned id);
  bool HasTimer(unsigned id) const { return timers_.count(id) != 0; }

  // Mouse capture: while set, every mouse event goes to this window.
  void SetCapture();
  void ReleaseCapture();
  bool HasCapture() const { return hasCapture_; }

 protected:
  // Every numbered message arrives here; the default answers 0.
  virtual LRESULT WindowProc(unsigned message, WPARAM wParam, LPARAM lParam);

  virtual void OnTimer(unsigned /*id*/) {}
  virtual void OnLButtonDown(unsigned /*flags*/, QPoint /*point*/) {}
  virtual void OnLButtonUp(unsigned /*flags*/, QPoint /*point*/) {}
  virtual void OnLButtonDblClk(unsigned /*flags*/, QPoint /*point*/) {}
  virtual void OnRButtonDown(unsigned /*flags*/, QPoint /*point*/) {}
  virtual void OnRButtonUp(unsigned /*flags*/, QPoint /*point*/) {}
  virtual void OnMouseMove(unsigned /*flags*/, QPoint /*point*/) {}
  // delta in multiples of 120 per notch, point in screen coordinates.
  virtual bool OnMouseWheel(unsigned /*flags*/, int /*delta*/, QPoint /*point*/) { return false; }
  virtual void OnKeyDown(unsigned /*virtualKey*/, unsigned /*repeat*/, unsigned /*flags*/) {}
  virtual void OnKeyUp(unsigned /*virtualKey*/, unsigned /*repeat*/, unsigned /*flags*/) {}
  virtual void OnChar(const QString& /*text*/) {}
  virtual void OnSize(int /*width*/, int /*height*/) {}
  virtual void OnCaptureChanged() {}

  bool event(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::map<unsigned, int> timers_;  // our number -> Qt timer id
  bool hasCapture_ = false;
};

// Mouse-state flags (MK_…) of a Qt mouse event.
unsigned MouseFlagsOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

}  // namespace platform
