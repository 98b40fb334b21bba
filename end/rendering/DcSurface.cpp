/*
 * Maps the drawing rules' surface calls onto a platform device context, one DC call per surface
 * call. Pen, brush, raster operation and font are left selected in the DC, so each shape call
 * draws with whatever SetPen, SetFill and SetMix chose before it. PaintPage wraps a DC in a
 * short-lived surface and hands it to DrawingRenderer. The default pointer icon is painted once
 * with QPainter and shared by reference.
 */
#include "rendering/DcSurface.h"

#include <QPainter>

#include "drawing/DrawingRenderer.h"
#include "drawing/PageDrawing.h"
#include "drawing/PointerMark.h"

namespace rendering {

namespace {

// Draws the arrow polygon antialiased on a transparent square of kPointerMarkSize, so only the
// arrow's own pixels cover the page when the icon is drawn.
platform::Icon MakePointerIcon() {
  constexpr int kSize = drawing::kPointerMarkSize;
  QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(platform::ColorOf(drawing::kPointerArrowOutline), drawing::kPointerArrowOutlineWidth));
  painter.setBrush(platform::ColorOf(drawing::kPointerArrowFill));
  painter.drawPolygon(drawing::kPointerArrow.data(), static_cast<int>(drawing::kPointerArrow.size()));
  return platform::Icon{image};
}

}  // namespace

const platform::Icon& DefaultPointerIcon() {
  // The function-local static is built on the first call and then kept, so the reference a
  // DcSurface stores stays valid for the program's life.
  static const platform::Icon icon = MakePointerIcon();
  return icon;
}

void DcSurface::SetPen(drawing::LineStyle style, int width, uint32_t colour) {
  // Only kDotted maps to a dotted pen; every other style draws solid.
  dc_.SelectPen(platform::Pen{style == drawing::LineStyle::kDotted ? platform::PS_DOT : platform::PS_SOLID, width,
                              colour});
}

void DcSurface::SetFill(uint32_t colour) {
  // kNoFill selects a null brush, so closed shapes after this call are outlined only.
  dc_.SelectBrush(colour == drawing::kNoFill ? platform::Brush::Null() : platform::Brush::Solid(colour));
}

void DcSurface::SetMix(drawing::Mix mix) {
  // A value outside the three cases leaves the previously selected raster operation in place.
  switch (mix) {
    case drawing::Mix::kCopy: dc_.SetROP2(platform::R2_COPYPEN); break;
    case drawing::Mix::kMask: dc_.SetROP2(platform::R2_MASKPEN); break;
    case drawing::Mix::kXor: dc_.SetROP2(platform::R2_XORPEN); break;
  }
}

void DcSurface::Line(QPoint from, QPoint to) {
  // The DC's current position is left at `to` after the line.
  dc_.MoveTo(from.x(), from.y());
  dc_.LineTo(to.x(), to.y());
}

void DcSurface::Rectangle(const drawing::PageRect& r) { dc_.Rectangle(r.left, r.top, r.right, r.bottom); }

void DcSurface::RoundRect(const drawing::PageRect& r, int corner) {
  // The one corner value serves as both width and height of the corner ellipse.
  dc_.RoundRect(r.left, r.top, r.right, r.bottom, corner, corner);
}

void DcSurface::Ellipse(const drawing::PageRect& r) { dc_.Ellipse(r.left, r.top, r.right, r.bottom); }

void DcSurface::Text(const std::string& text, const drawing::PageRect& area, const drawing::TextFont& font,
                     uint32_t colour) {
  // The transparent background mode paints only the glyphs and leaves the pixels between them as
  // they were.
  dc_.SetBkMode(platform::TRANSPARENT);
  dc_.SetTextColor(colour);
  // The font is built from face and tenths of a point on every call and stays selected afterwards.
  dc_.SelectFont(platform::Font::Point(font.face, font.tenthsOfPoint));
  dc_.DrawText(text, area.ToQRect(), platform::DT_WORDBREAK);
}

void PaintPage(platform::DC& dc, const drawing::PageDrawing& page) {
  // The surface lives only for this call and draws through `dc` with the default pointer icon.
  DcSurface surface(dc);
  drawing::DrawingRenderer(surface).PaintPage(page);
}

}  // namespace rendering
