// A test window that plays the page view's part for one page: it holds the page's
// drawing and a drawing controller, paints the page and its drawing through the
// page mapping, forwards presses with a client DC and the transform, and records
// every message the page sends. Gestures are posted as real mouse events; the
// controller's capture loop takes them.
#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <memory>
#include <vector>

#include "DrawingTestSupport.h"
#include "annotation/DrawingController.h"
#include "drawing/DrawingRenderer.h"
#include "drawing/PageDrawing.h"
#include "platform/SurfaceWindow.h"
#include "rendering/DcSurface.h"

using drawing_test::SentMessage;

class PageHost : public platform::SurfaceWindow {
 public:
  static constexpr unsigned kDropCapture = 0x7001;

  PageHost(int pageWidth = 800, int pageHeight = 600, float zoom = 1.0f)
      : pageWidth_(pageWidth), pageHeight_(pageHeight), zoom_(zoom) {
    resize(static_cast<int>(pageWidth * zoom), static_cast<int>(pageHeight * zoom));
    page.SetOwner(3, 1);
    page.SetSender([this](int target, int kind, const uint8_t* data, int length) {
      sent.push_back(SentMessage{target, kind, std::vector<uint8_t>(data, data + length)});
    });
    control.Attach(&page);
    show();
    Pump();
  }

  drawing::PageDrawing page;
  annotation::DrawingController control{this};
  std::vector<SentMessage> sent;
  QImage picture;  // painted under the drawing when set

  void SetScroll(int x, int y) { scrollX_ = x, scrollY_ = y; }

  // A client DC with the page mapping.
  std::unique_ptr<platform::DC> PageDC() {
    auto dc = GetDC();
    MapPage(*dc);
    return dc;
  }

  // Posts press, moves and release along `path` (client pixels) and runs them.
  void Drag(const std::vector<QPoint>& path) {
    Post(QEvent::MouseButtonPress, path.front(), Qt::LeftButton, Qt::LeftButton);
    for (size_t i = 1; i < path.size(); ++i) Post(QEvent::MouseMove, path[i], Qt::NoButton, Qt::LeftButton);
    Post(QEvent::MouseButtonRelease, path.back(), Qt::LeftButton, Qt::NoButton);
    Pump();
  }
  void Click(QPoint at) { Drag({at}); }
  // Press and moves, then the right button instead of a release.
  void DragAndCancel(const std::vector<QPoint>& path) {
    Post(QEvent::MouseButtonPress, path.front(), Qt::LeftButton, Qt::LeftButton);
    for (size_t i = 1; i < path.size(); ++i) Post(QEvent::MouseMove, path[i], Qt::NoButton, Qt::LeftButton);
    Post(QEvent::MouseButtonPress, path.back(), Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    Pump();
  }
  // Press and moves, then something takes the capture away.
  void DragAndLoseCapture(const std::vector<QPoint>& path) {
    Post(QEvent::MouseButtonPress, path.front(), Qt::LeftButton, Qt::LeftButton);
    for (size_t i = 1; i < path.size(); ++i) Post(QEvent::MouseMove, path[i], Qt::NoButton, Qt::LeftButton);
    PostMessage(kDropCapture);
    Pump();
  }
  void Pump() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    UpdateWindow();
  }
  // Runs the pending paint and returns the surface.
  const QImage& Screen() {
    Pump();
    return Surface();
  }
  std::vector<SentMessage> Take() { return std::exchange(sent, {}); }

  // Applies a message as the view does after routing it to this page: a new
  // object is painted at once, a deletion or change repaints.
  void Receive(const std::vector<uint8_t>& message) {
    const drawing::AppliedMessage applied = page.ApplyMessage(message.data(), message.size());
    switch (applied.change) {
      case drawing::AppliedMessage::Change::kAdded: {
        auto dc = PageDC();
        rendering::DcSurface surface(*dc);
        drawing::DrawingRenderer(surface).PaintRecord(*applied.added);
        break;
      }
      case drawing::AppliedMessage::Change::kDeleted: Invalidate(true); break;
      case drawing::AppliedMessage::Change::kChanged: Invalidate(false); break;
      case drawing::AppliedMessage::Change::kNone: break;
    }
  }

 protected:
  void OnPaint(platform::DC& dc) override {
    if (!picture.isNull()) {
      QPainter painter(dc.Surface());
      painter.drawImage(QRect(-scrollX_, -scrollY_, static_cast<int>(pageWidth_ * zoom_),
                              static_cast<int>(pageHeight_ * zoom_)), picture);
    }
    MapPage(dc);
    rendering::PaintPage(dc, page);
  }
  void OnLButtonDown(unsigned, QPoint point) override {
    auto dc = PageDC();
    control.SetTransform(scrollX_, scrollY_, zoom_);
    control.OnLButtonDown(dc.get(), point.x(), point.y());
  }
  platform::LRESULT WindowProc(unsigned message, platform::WPARAM wParam, platform::LPARAM lParam) override {
    if (message == kDropCapture) {
      ReleaseCapture();
      return 0;
    }
    return SurfaceWindow::WindowProc(message, wParam, lParam);
  }

 private:
  void MapPage(platform::DC& dc) const {
    dc.SetMapMode(platform::MM_ISOTROPIC);
    dc.SetWindowExt(pageWidth_, pageHeight_);
    dc.SetViewportExt(static_cast<int>(pageWidth_ * zoom_), static_cast<int>(pageHeight_ * zoom_));
    dc.SetViewportOrg(-scrollX_, -scrollY_);
  }
  void Post(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QCoreApplication::postEvent(this, new QMouseEvent(type, QPointF(at), mapToGlobal(QPointF(at)), button,
                                                      buttons, Qt::NoModifier));
  }

  int pageWidth_, pageHeight_;
  float zoom_;
  int scrollX_ = 0, scrollY_ = 0;
};
