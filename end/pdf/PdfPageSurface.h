// PdfPageSurface: the drawing rules' surface over one PDF page. Shapes become paths
// with the pens and fills the screen uses, the highlighter's mask becomes the
// Multiply blend mode (the same colours wherever one side is black, white or a pure
// channel), and text becomes glyphs of an embedded font, placed where the screen
// places them.
//
// Coordinates are page units, one unit a pixel of the page image; the page's
// content stream maps them (y down) before anything is painted. Strokes and fills
// cover the pixels a device context paints, so that the page rendered at the
// image's resolution shows what the window shows.
#pragma once

#include <QRawFont>
#include <QRectF>
#include <set>
#include <vector>

#include "drawing/PaintSurface.h"
#include "pdf/ContentStream.h"

namespace pdf {

class EmbeddedFonts;
struct LaidOutText;

// Graphics states a page may name: the blend modes of the mixes.
inline constexpr char kMultiplyState[] = "/Multiply";
inline constexpr char kDifferenceState[] = "/Difference";

class PdfPageSurface : public drawing::PaintSurface {
 public:
  PdfPageSurface(ContentStream& content, EmbeddedFonts& fonts);

  // What the page's resources must name.
  const std::set<int>& FontsUsed() const { return fontsUsed_; }
  bool UsesMultiply() const { return usesMultiply_; }
  bool UsesDifference() const { return usesDifference_; }

  void Save() override;
  void Restore() override;
  void SetPen(drawing::LineStyle style, int width, uint32_t colour) override;
  void SetFill(uint32_t colour) override { state_.fill = colour; }
  void SetMix(drawing::Mix mix) override { state_.mix = mix; }
  void Line(QPoint from, QPoint to) override;
  void Rectangle(const drawing::PageRect& r) override;
  void RoundRect(const drawing::PageRect& r, int corner) override;
  void Ellipse(const drawing::PageRect& r) override;
  void Polygon(const QPoint* points, int count) override;
  void Polyline(const QPoint* points, int count) override;
  void Text(const std::string& text, const drawing::PageRect& area, const drawing::TextFont& font,
            uint32_t colour) override;
  void PointerMark(int x, int y) override;

  // Laid-out text, glyph by glyph, in `colour`.
  void Glyphs(const LaidOutText& text, uint32_t colour);

 private:
  struct State {
    drawing::LineStyle style = drawing::LineStyle::kSolid;
    int width = 0;
    uint32_t pen = 0;
    uint32_t fill = drawing::kNoFill;
    drawing::Mix mix = drawing::Mix::kCopy;
  };

  // Opens a shape: its own graphics state with the mix, the pen (when stroked) and
  // the fill colour (when filled).
  void Begin(bool stroke, bool fill);
  void End() { content_.Restore(); }
  int DevicePenWidth() const;
  // Where a device context's stroke through pixel (x, y) lies with the current pen.
  QPointF StrokePoint(double x, double y) const;
  // The pixels a shape from (left, top) to (right, bottom), both exclusive, covers.
  static QRectF PixelRect(const drawing::PageRect& r);
  // The path a device context strokes round those pixels.
  QRectF OutlineRect(const drawing::PageRect& r) const;
  bool HasFill() const { return state_.fill != drawing::kNoFill; }
  void GlyphOutlines(const QRawFont& raw, const QList<quint32>& glyphs, const QList<QPointF>& positions);

  ContentStream& content_;
  EmbeddedFonts& fonts_;
  State state_;
  std::vector<State> saved_;
  std::set<int> fontsUsed_;
  bool usesMultiply_ = false;
  bool usesDifference_ = false;
};

}  // namespace pdf
