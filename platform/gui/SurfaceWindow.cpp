/*
 * Keeps an RGB32 image as the window's only picture and paints into it outside Qt's paint cycle.
 * Invalidation collects rectangles in invalid_ and posts at most one low-priority custom event.
 * That event, UpdateWindow or a Qt paint event runs RunPaint, which calls the erase and paint
 * handlers on a DC clipped to the bounding box and then has Qt copy that box to the screen.
 */
#include "platform/SurfaceWindow.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

namespace platform {

namespace {
// The deferred paint, posted at low priority so that input is handled first, as a
// paint message is only taken when nothing else waits.
const QEvent::Type kPaintEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

SurfaceWindow::SurfaceWindow(QWidget* parent, Qt::WindowFlags flags) : Window(parent, flags) {
  // The image covers every pixel, so Qt need not clear the widget first. Sizes are held at least 1
  // because a zero-sized QImage is null.
  setAttribute(Qt::WA_OpaquePaintEvent);
  surface_ = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
  surface_.fill(Qt::white);
}

SurfaceWindow::~SurfaceWindow() = default;

std::unique_ptr<DC> SurfaceWindow::GetDC() {
  return std::make_unique<DC>(&surface_, [this](const QRect& rect) { update(rect); });
}

void SurfaceWindow::Invalidate(bool erase) { InvalidateRect(surface_.rect(), erase); }

void SurfaceWindow::InvalidateRect(const QRect& rect, bool erase) {
  const QRect clipped = rect.normalized().intersected(surface_.rect());
  if (clipped.isEmpty()) return;
  invalid_ += clipped;
  eraseRequested_ = eraseRequested_ || erase;
  SchedulePaint();
}

void SurfaceWindow::SchedulePaint() {
  if (paintPosted_) return;
  paintPosted_ = true;
  QCoreApplication::postEvent(this, new QEvent(kPaintEventType), Qt::LowEventPriority);
}

void SurfaceWindow::UpdateWindow() { RunPaint(); }

void SurfaceWindow::RunPaint() {
  if (invalid_.isEmpty()) return;
  // Separate areas merge: invalidating 0,0,10,10 and 90,90,10,10 repaints the whole 100 x 100 box.
  const QRect area = invalid_.boundingRect();
  const bool erase = eraseRequested_;
  // The pending state is cleared before the handlers run, so a rectangle they invalidate is kept
  // for the next pass instead of being wiped.
  invalid_ = QRegion();
  eraseRequested_ = false;
  DC dc(&surface_, [this](const QRect& rect) { update(rect); });
  dc.SetClipRect(area);
  if (erase) OnEraseBkgnd(dc);
  OnPaint(dc);
  update(area);
}

void SurfaceWindow::OnEraseBkgnd(DC& dc) { dc.FillSolidRect(surface_.rect(), 0x00FFFFFF); }

bool SurfaceWindow::event(QEvent* event) {
  if (event->type() == kPaintEventType) {
    // Cleared before painting, so an invalidation made during the paint posts a fresh event.
    paintPosted_ = false;
    RunPaint();
    return true;
  }
  return Window::event(event);
}

void SurfaceWindow::paintEvent(QPaintEvent* event) {
  RunPaint();
  QPainter painter(this);
  painter.drawImage(event->rect(), surface_, event->rect());
}

void SurfaceWindow::resizeEvent(QResizeEvent* event) {
  const QSize size(std::max(1, event->size().width()), std::max(1, event->size().height()));
  if (size != surface_.size()) {
    // Growing from 300 x 200 to 800 x 600 keeps the old pixels at the top left and fills the rest
    // white. The whole new area is then repainted with erase.
    QImage grown(size, QImage::Format_RGB32);
    grown.fill(Qt::white);
    {
      QPainter painter(&grown);
      painter.drawImage(0, 0, surface_);
    }
    surface_ = std::move(grown);
    InvalidateRect(surface_.rect(), true);
  }
  Window::resizeEvent(event);
}

}  // namespace platform
