// DcSurface: the drawing rules' surface over a device context, and the one way the
// window, the image export and pgx paint a page's drawing.
#pragma once

#include "drawing/PaintSurface.h"
#include "platform/DC.h"

namespace drawing {
class PageDrawing;
}

namespace rendering {

// The pointer mark of every surface that is given no other: a red arrow.
const platform::Icon& DefaultPointerIcon();

class DcSurface : public drawing::PaintSurface {
 public:
  // Paints on `dc` with its mapping; pointer marks with `pointer`.
  explicit DcSurface(platform::DC& dc, const platform::Icon& pointer = DefaultPointerIcon())
      : dc_(dc), pointer_(pointer) {}

  void Save() override { dc_.Save(); }
  void Restore() override { dc_.Restore(); }
  void SetPen(drawing::LineStyle style, int width, uint32_t colour) override;
  void SetFill(uint32_t colour) override;
  void SetMix(drawing::Mix mix) override;
  void Line(QPoint from, QPoint to) override;
  void Rectangle(const drawing::PageRect& r) override;
  void RoundRect(const drawing::PageRect& r, int corner) override;
  void Ellipse(const drawing::PageRect& r) override;
  void Polygon(const QPoint* points, int count) override { dc_.Polygon(points, count); }
  void Polyline(const QPoint* points, int count) override { dc_.Polyline(points, count); }
  void Text(const std::string& text, const drawing::PageRect& area, const drawing::TextFont& font,
            uint32_t colour) override;
  void PointerMark(int x, int y) override { dc_.DrawIcon(x, y, pointer_); }

 private:
  platform::DC& dc_;
  const platform::Icon& pointer_;
};

// Paints `page` as the view shows it (records, pointer mark, selection frames) on
// `dc` with its mapping.
void PaintPage(platform::DC& dc, const drawing::PageDrawing& page);

}  // namespace rendering
