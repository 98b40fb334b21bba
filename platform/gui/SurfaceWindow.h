// A window that paints GDI-style. It owns a persistent surface image that is its
// screen: a client DC draws into it at once and schedules a repaint; invalidation
// runs the erase and paint handlers into it (later, from the event queue, or now by
// UpdateWindow); Qt's paint event only copies the surface out. Tests read pixels
// from Surface().
#pragma once

#include <QImage>
#include <QRegion>
#include <memory>

#include "platform/DC.h"
#include "platform/Window.h"

namespace platform {

class SurfaceWindow : public Window {
 public:
  explicit SurfaceWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~SurfaceWindow() override;

  const QImage& Surface() const { return surface_; }

  // A client device context: draws into the surface now; what it draws is shown at
  // the next repaint. Valid while the window lives.
  std::unique_ptr<DC> GetDC();

  // Marks (part of) the client area for painting; with erase the background handler
  // runs first.
  void Invalidate(bool erase = true);
  void InvalidateRect(const QRect& rect, bool erase = true);
  bool HasPendingPaint() const { return !invalid_.isEmpty(); }
  // Runs a pending paint now.
  void UpdateWindow();

 protected:
  // Paints into `dc`, whose clip is the invalid rectangle.
  virtual void OnPaint(DC& /*dc*/) {}
  // Erases the background; the default fills the window colour (white).
  virtual void OnEraseBkgnd(DC& dc);

  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SchedulePaint();
  void RunPaint();

  QImage surface_;
  QRegion invalid_;
  bool eraseRequested_ = false;
  bool paintPosted_ = false;
};

}  // namespace platform
