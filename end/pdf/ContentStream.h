// ContentStream: the operators of one page's content, as text. Only what the page
// pictures and the drawing rules need: the graphics state, paths, clipping,
// pictures and glyphs.
#pragma once

#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <string>
#include <string_view>

namespace pdf {

class ContentStream {
 public:
  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }

  void Save() { Op("q"); }
  void Restore() { Op("Q"); }
  void Transform(double a, double b, double c, double d, double e, double f);
  // Colours are 0x00BBGGRR.
  void StrokeColour(uint32_t colour);
  void FillColour(uint32_t colour);
  void LineWidth(double width);
  // 0 butt, 1 round, 2 projecting square.
  void LineCap(int cap);
  // 0 miter, 1 round, 2 bevel.
  void LineJoin(int join);
  // On and off lengths; empty: solid.
  void Dash(double on, double off);
  // A graphics state resource (blend mode).
  void State(std::string_view resource);

  void MoveTo(QPointF p);
  void LineTo(QPointF p);
  void CurveTo(QPointF c1, QPointF c2, QPointF p);
  void Close() { Op("h"); }
  void Rect(const QRectF& r);
  // An ellipse inscribed in `r`, and a rectangle whose corners are quarter
  // ellipses of radii rx, ry: closed paths of four curves.
  void Ellipse(const QRectF& r);
  void RoundedRect(const QRectF& r, double rx, double ry);

  void Stroke() { Op("S"); }
  void Fill(bool evenOdd) { Op(evenOdd ? "f*" : "f"); }
  void FillAndStroke(bool evenOdd) { Op(evenOdd ? "B*" : "B"); }
  // Makes the current path the clip and ends it.
  void Clip() { Op("W n"); }
  void EndPath() { Op("n"); }

  void DrawXObject(std::string_view resource);

  // Text: a font resource at `size`, the text matrix, and a TJ array of 2-byte
  // codes with adjustments.
  void BeginText() { Op("BT"); }
  void EndText() { Op("ET"); }
  void Font(std::string_view resource, double size);
  void TextMatrix(double a, double b, double c, double d, double e, double f);
  // `array` is the inside of the TJ array.
  void ShowGlyphs(const std::string& array);

  void Raw(std::string_view operators) { Op(operators); }

 private:
  void Op(std::string_view op);
  void Point(QPointF p);

  std::string text_;
};

}  // namespace pdf
