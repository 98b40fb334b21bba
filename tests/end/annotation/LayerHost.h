// A test window that plays the page view's part for one drawing layer: it paints
// the page and the layer through the page mapping, forwards presses with a client
// DC and the transform, and records every message the layer sends. Gestures are
// posted as real mouse events; the layer's capture loop takes them.
#pragma once

#include <QCoreApplication>
#include <QBuffer>
#include <QMouseEvent>
#include <QPainter>
#include <memory>
#include <vector>

#include "annotation/CoolDraw.h"
#include "platform/SurfaceWindow.h"
#include "platform/Coding.h"

struct SentMessage {
  int target = -1;
  int kind = -1;
  std::vector<uint8_t> bytes;
  uint16_t Type() const { return platform::DecodeU16(bytes.data()); }
  uint16_t PayloadLength() const { return platform::DecodeU16(bytes.data() + 6); }
  // The record of a message 50 or 53.
  DrawRecord Record() const {
    DrawRecord r;
    DrawRecord::Decode(bytes.data() + 10, bytes.size() - 10, &r);
    return r;
  }
  // The (owner, id) pairs after the page index.
  std::vector<std::pair<uint32_t, uint32_t>> Pairs() const {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (size_t at = 10; at + 8 <= bytes.size(); at += 8)
      pairs.emplace_back(platform::DecodeU32(bytes.data() + at), platform::DecodeU32(bytes.data() + at + 4));
    return pairs;
  }
};

class LayerHost : public platform::SurfaceWindow {
 public:
  static constexpr unsigned kDropCapture = 0x7001;

  LayerHost(int pageWidth = 800, int pageHeight = 600, float zoom = 1.0f)
      : pageWidth_(pageWidth), pageHeight_(pageHeight), zoom_(zoom) {
    resize(static_cast<int>(pageWidth * zoom), static_cast<int>(pageHeight * zoom));
    layer.Init(this, 0, &DefaultPointerIcon());
    layer.SetOwner(3, 1);
    layer.SetSender([this](int target, int kind, const uint8_t* data, int length) {
      sent.push_back(SentMessage{target, kind, std::vector<uint8_t>(data, data + length)});
    });
    show();
    Pump();
  }

  CCoolDraw layer;
  std::vector<SentMessage> sent;
  QImage page;  // painted under the layer when set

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

  // Applies a message as the view does after routing it to this page.
  void Receive(const std::vector<uint8_t>& message) {
    auto dc = PageDC();
    layer.SetTransform(scrollX_, scrollY_, zoom_);
    layer.OnDrawMessage(message.data(), message.size(), dc.get());
  }

 protected:
  void OnPaint(platform::DC& dc) override {
    if (!page.isNull()) {
      QPainter painter(dc.Surface());
      painter.drawImage(QRect(-scrollX_, -scrollY_, static_cast<int>(pageWidth_ * zoom_),
                              static_cast<int>(pageHeight_ * zoom_)), page);
    }
    MapPage(dc);
    layer.Draw(&dc);
  }
  void OnLButtonDown(unsigned, QPoint point) override {
    auto dc = PageDC();
    layer.SetTransform(scrollX_, scrollY_, zoom_);
    layer.OnLButtonDown(dc.get(), point.x(), point.y());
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
