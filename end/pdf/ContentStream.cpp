/*
 * Builds one page's content stream as text, appending PDF operators one per line with their
 * operands in front. Op ends a line and Point writes an x y pair followed by a blank. Ellipse and
 * RoundedRect are built from MoveTo, LineTo, CurveTo and Close. Numbers are formatted by Number.
 * Nothing here checks that the operators come in an order PDF accepts, so callers must keep that
 * order.
 */
#include "pdf/ContentStream.h"

#include <algorithm>

#include "pdf/PdfFile.h"

namespace pdf {

namespace {

// Control points of a quarter ellipse drawn with one cubic curve.
constexpr double kKappa = 0.5522847498;

// Splits 0x00BBGGRR into fractions of 255, red first, as RG and rg expect: 0x0000FF gives
// components 1, 0 and 0.
std::string Colour(uint32_t colour) {
  return Number((colour & 0xFF) / 255.0) + " " + Number(((colour >> 8) & 0xFF) / 255.0) + " " +
         Number(((colour >> 16) & 0xFF) / 255.0);
}

}  // namespace

void ContentStream::Op(std::string_view op) {
  text_ += op;
  text_ += '\n';
}

void ContentStream::Point(QPointF p) {
  text_ += Number(p.x());
  text_ += ' ';
  text_ += Number(p.y());
  text_ += ' ';
}

void ContentStream::Transform(double a, double b, double c, double d, double e, double f) {
  Op(Number(a) + " " + Number(b) + " " + Number(c) + " " + Number(d) + " " + Number(e) + " " + Number(f) + " cm");
}

void ContentStream::StrokeColour(uint32_t colour) { Op(Colour(colour) + " RG"); }
void ContentStream::FillColour(uint32_t colour) { Op(Colour(colour) + " rg"); }
void ContentStream::LineWidth(double width) { Op(Number(width) + " w"); }
void ContentStream::LineCap(int cap) { Op(std::to_string(cap) + " J"); }
void ContentStream::LineJoin(int join) { Op(std::to_string(join) + " j"); }

// An on length of zero or less resets to a solid line with the empty array. Otherwise it is a
// single on-off pattern starting at phase 0.
void ContentStream::Dash(double on, double off) {
  if (on <= 0) {
    Op("[] 0 d");
    return;
  }
  Op("[" + Number(on) + " " + Number(off) + "] 0 d");
}

// The resource is appended exactly as given, so callers pass the whole name including its slash.
void ContentStream::State(std::string_view resource) {
  text_ += resource;
  Op(" gs");
}

void ContentStream::MoveTo(QPointF p) {
  Point(p);
  Op("m");
}

void ContentStream::LineTo(QPointF p) {
  Point(p);
  Op("l");
}

void ContentStream::CurveTo(QPointF c1, QPointF c2, QPointF p) {
  Point(c1);
  Point(c2);
  Point(p);
  Op("c");
}

void ContentStream::Rect(const QRectF& r) {
  Point(r.topLeft());
  text_ += Number(r.width()) + " " + Number(r.height());
  Op(" re");
}

// Starts at the middle of the right side and runs four quarter curves through the points below,
// left of and above the centre (y down). Each control point lies kKappa of the radius from its
// end. For example, r = (0, 0, 20, 10) has centre (10, 5) and starts at (20, 5).
void ContentStream::Ellipse(const QRectF& r) {
  const double rx = r.width() / 2, ry = r.height() / 2;
  const double cx = r.left() + rx, cy = r.top() + ry;
  const double kx = rx * kKappa, ky = ry * kKappa;
  MoveTo({cx + rx, cy});
  CurveTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
  CurveTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
  CurveTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
  CurveTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
  Close();
}

// Radii are clamped to half the side, so a rect 12 wide with rx 10 gets rx 6. A zero radius on
// either axis falls back to a plain rectangle. The path runs clockwise (y down) from where the
// top-left corner ends, alternating straight sides and corner curves.
void ContentStream::RoundedRect(const QRectF& r, double rx, double ry) {
  rx = std::clamp(rx, 0.0, r.width() / 2);
  ry = std::clamp(ry, 0.0, r.height() / 2);
  if (rx <= 0 || ry <= 0) {
    Rect(r);
    return;
  }
  const double l = r.left(), t = r.top(), rt = r.right(), b = r.bottom();
  const double kx = rx * kKappa, ky = ry * kKappa;
  MoveTo({l + rx, t});
  LineTo({rt - rx, t});
  CurveTo({rt - rx + kx, t}, {rt, t + ry - ky}, {rt, t + ry});
  LineTo({rt, b - ry});
  CurveTo({rt, b - ry + ky}, {rt - rx + kx, b}, {rt - rx, b});
  LineTo({l + rx, b});
  CurveTo({l + rx - kx, b}, {l, b - ry + ky}, {l, b - ry});
  LineTo({l, t + ry});
  CurveTo({l, t + ry - ky}, {l + rx - kx, t}, {l + rx, t});
  Close();
}

void ContentStream::DrawXObject(std::string_view resource) {
  text_ += resource;
  Op(" Do");
}

void ContentStream::Font(std::string_view resource, double size) {
  text_ += resource;
  Op(" " + Number(size) + " Tf");
}

void ContentStream::TextMatrix(double a, double b, double c, double d, double e, double f) {
  Op(Number(a) + " " + Number(b) + " " + Number(c) + " " + Number(d) + " " + Number(e) + " " + Number(f) + " Tm");
}

void ContentStream::ShowGlyphs(const std::string& array) { Op("[" + array + "] TJ"); }

}  // namespace pdf
