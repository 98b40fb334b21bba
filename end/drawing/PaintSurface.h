// PaintSurface: what the drawing rules (DrawingRenderer) paint on. The screen and
// image exports paint on a device context (rendering::DcSurface); a second surface,
// such as a PDF page, implements these few calls and gets the same drawing.
//
// Coordinates are page units; the surface maps them. Shapes follow the rules of the
// device context: rectangles and ellipses leave out their right and bottom edge, a
// line leaves out its end point, polygons fill alternate.
#pragma once

#include <QPoint>
#include <cstdint>
#include <string>

#include "drawing/DrawGeometry.h"

namespace drawing {

enum class LineStyle { kSolid, kDotted };

// How a stroke or fill meets what is there.
enum class Mix {
  kCopy,  // paints over it
  kMask,  // keeps what is darker: the highlighter over printed text
  kXor,   // painting the same twice brings back what was there: bands and frames
};

// A font by face name and size in tenths of a point; a page unit is a pixel at
// 96 dots per inch, and the surface scales the font as it scales page units.
struct TextFont {
  const char* face;
  int tenthsOfPoint;
};

class PaintSurface {
 public:
  virtual ~PaintSurface() = default;

  // A step that sets its own pen, fill and mix brackets itself with these, so that
  // it leaves the surface as it found it. Saves nest.
  virtual void Save() = 0;
  virtual void Restore() = 0;

  // `width` in page units; 0 and 1 are one device pixel.
  virtual void SetPen(LineStyle style, int width, uint32_t colour) = 0;
  // 0x00BBGGRR, or kNoFill: the inside of shapes is left as it is.
  virtual void SetFill(uint32_t colour) = 0;
  virtual void SetMix(Mix mix) = 0;

  virtual void Line(QPoint from, QPoint to) = 0;
  virtual void Rectangle(const PageRect& r) = 0;
  // `corner` is the width and height of the ellipse that rounds each corner.
  virtual void RoundRect(const PageRect& r, int corner) = 0;
  virtual void Ellipse(const PageRect& r) = 0;
  virtual void Polygon(const QPoint* points, int count) = 0;
  virtual void Polyline(const QPoint* points, int count) = 0;
  // UTF-8 text with CR LF line breaks, words wrapped inside `area` and clipped to
  // it, on a transparent background.
  virtual void Text(const std::string& text, const PageRect& area, const TextFont& font, uint32_t colour) = 0;
  // The pointer mark, its top left corner at (x, y); drawn at its own size in
  // device pixels.
  virtual void PointerMark(int x, int y) = 0;
};

}  // namespace drawing
