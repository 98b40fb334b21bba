/*
 * Computes the geometry of drawing records in page units: test rectangles, point hit tests,
 * overlaps, note outlines, round corners and text areas. Corners may come from peers or files, so
 * spans and sums are taken in 64 bits and clamped to int, and interpolation multiplies in 128
 * bits. HitTest rejects points outside a record's TestRect before any segment rule, so that
 * rectangle bounds every line band.
 */
#include "drawing/DrawGeometry.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace drawing {

PageRect Normalised(int x1, int y1, int x2, int y2) {
  return PageRect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

namespace {
// Coordinates come from peers and files: arithmetic on them is done in 64 bits and
// brought back into range.
int Clamp(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
int64_t Span(int a, int b) { return static_cast<int64_t>(b) - a; }
}  // namespace

PageRect TestRect(int x1, int y1, int x2, int y2) {
  PageRect r = Normalised(x1, y1, x2, y2);
  // Example: x values 10 and 11 span 1, so left becomes 8 and right 13. This gives a thin or
  // vertical line an area a click can fall in.
  if (Span(r.left, r.right) < 4) r.left = Clamp(int64_t{r.left} - 2), r.right = Clamp(int64_t{r.right} + 2);
  if (Span(r.top, r.bottom) < 4) r.top = Clamp(int64_t{r.top} - 2), r.bottom = Clamp(int64_t{r.bottom} + 2);
  return r;
}

PageRect TestRect(const DrawRecord& record) {
  return TestRect(record.x1, record.y1, record.x2, record.y2);
}

bool Intersects(const PageRect& a, const PageRect& b) {
  // The tests are strict on exclusive edges, so rectangles that only touch along an edge do not
  // intersect.
  return std::max(a.left, b.left) < std::min(a.right, b.right) &&
         std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

namespace {

bool Between(int64_t v, int64_t a, int64_t b) { return v >= std::min(a, b) && v <= std::max(a, b); }

// The coordinate on the line through a and b at `along`, in integer arithmetic
// truncating toward zero (wide: corners may come from peers).
int64_t Interpolate(int64_t along, int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
  // Two 64-bit differences can multiply past 64 bits, and callers divide only when a1 differs from
  // a0. Example: along 5, with a from 0 to 10 and b from 0 to 2, gives 10 / 10 = 1.
  const __int128 product = static_cast<__int128>(along - a0) * (b1 - b0);
  return static_cast<int64_t>(product / (a1 - a0) + b0);
}

}  // namespace

bool SegmentHit(QPoint a, QPoint b, int px, int py) {
  const int64_t xa = a.x(), ya = a.y(), xb = b.x(), yb = b.y();
  const int64_t dx = xb - xa, dy = yb - ya;
  // Flat segments are tested against the interpolated y, so the point must lie within 3 units of
  // it. Example: a (0,0), b (10,2) and point (5,3) give yc 1, and 1 - 4 < 3 < 5 is a hit.
  if (std::llabs(dy) < std::llabs(dx) && Between(px, xa, xb)) {
    const int64_t yc = Interpolate(px, xa, xb, ya, yb);
    return yc - 4 < py && py < yc + 4;
  }
  if (yb != ya && Between(py, ya, yb)) {
    const int64_t xc = Interpolate(py, ya, yb, xa, xb);
    return xc - 4 < px && px < xc + 4;
  }
  // Reached only when a and b coincide, since a flat segment with px in range already took the
  // first branch. It is a hit when px equals that x and py is within 1.
  if (yb == ya && Between(px, xa, xb)) return ya - 2 < py && py < ya + 2;
  return false;
}

bool HitTest(const DrawRecord& record, int px, int py) {
  if (!TestRect(record).Contains(px, py)) return false;
  if (record.IsStroke()) {
    const std::vector<QPoint> points = record.StrokePoints();
    for (size_t i = 0; i + 1 < points.size(); ++i)
      if (SegmentHit(points[i], points[i + 1], px, py)) return true;
    return false;
  }
  // A straight line takes the same band rule over its whole length, with the TestRect check
  // standing in for the range test. A line whose ends coincide never hits.
  if (record.kind == kDrawLine) {
    const int64_t x1 = record.x1, y1 = record.y1, x2 = record.x2, y2 = record.y2;
    if (std::llabs(y2 - y1) < std::llabs(x2 - x1)) {
      const int64_t yc = Interpolate(px, x1, x2, y1, y2);
      return yc - 4 < py && py < yc + 4;
    }
    if (y2 != y1) {
      const int64_t xc = Interpolate(py, y1, y2, x1, x2);
      return xc - 4 < px && px < xc + 4;
    }
    return false;
  }
  // Any other kind counts as filled, so every point of its test rectangle hits.
  return true;
}

bool StrokeMeets(const DrawRecord& record, const PageRect& r) {
  const std::vector<QPoint> points = record.StrokePoints();
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const PageRect segment = TestRect(points[i].x(), points[i].y(), points[i + 1].x(), points[i + 1].y());
    if (Intersects(segment, r)) return true;
  }
  return false;
}

std::array<QPoint, 8> NotePoints(int x1, int y1, int x2, int y2) {
  const int l = x1, t = y1, r = x2, b = y2;
  const int64_t w = Span(x1, x2), h = Span(y1, y2);
  // The corners are used as stored. Example: (0,0) and (60,90) give third 30 and the points (0,0),
  // (30,30), (60,30), (60,90), (0,90), (0,30), (10,30), (0,0), a closed outline.
  const int third = Clamp(t + h / 3);
  return {QPoint(l, t),     QPoint(Clamp(l + w / 2), third), QPoint(r, third),
          QPoint(r, b),     QPoint(l, b),                    QPoint(l, third),
          QPoint(Clamp(l + w / 6), third), QPoint(l, t)};
}

int RoundCorner(const PageRect& r) {
  // The result is an eighth of the larger side, capped at 40: 200 × 80 gives 25, and 400 × 80
  // gives 40.
  return static_cast<int>(std::min<int64_t>(40, std::max(Span(r.left, r.right) / 8, Span(r.top, r.bottom) / 8)));
}

namespace {
// n shrunk by w / dx and h / dy on each side.
PageRect Shrunk(const PageRect& n, int dx, int dy) {
  const int64_t w = Span(n.left, n.right) / dx, h = Span(n.top, n.bottom) / dy;
  return PageRect{Clamp(n.left + w), Clamp(n.top + h), Clamp(n.right - w), Clamp(n.bottom - h)};
}
PageRect Inset(const PageRect& r, int dx, int dy) {
  return PageRect{Clamp(int64_t{r.left} + dx), Clamp(int64_t{r.top} + dy), Clamp(int64_t{r.right} - dx),
                  Clamp(int64_t{r.bottom} - dy)};
}
int NoteTop(const DrawRecord& record) { return Clamp(record.y1 + Span(record.y1, record.y2) / 3); }
}  // namespace

bool PaintTextArea(const DrawRecord& record, PageRect* area) {
  const PageRect n = Normalised(record.x1, record.y1, record.x2, record.y2);
  switch (record.kind) {
    case kDrawRectangle:
    case kDrawText: *area = Inset(n, 2, 1); return true;
    case kDrawRoundRect: *area = Shrunk(n, 32, 32); return true;
    case kDrawEllipse: *area = Shrunk(n, 6, 6); return true;
    case kDrawNote: *area = Normalised(record.x1, NoteTop(record), record.x2, record.y2); return true;
    default: return false;
  }
}

bool EditTextArea(const DrawRecord& record, PageRect* area) {
  const PageRect n = Normalised(record.x1, record.y1, record.x2, record.y2);
  switch (record.kind) {
    case kDrawText: *area = n; return true;
    case kDrawNote: {
      // Shrunk as stored, then normalised.
      const PageRect shrunk = Inset(PageRect{record.x1, NoteTop(record), record.x2, record.y2}, 1, 1);
      *area = Normalised(shrunk.left, shrunk.top, shrunk.right, shrunk.bottom);
      return true;
    }
    case kDrawRectangle: *area = Inset(n, 1, 1); return true;
    case kDrawRoundRect: *area = Shrunk(n, 32, 32); return true;
    case kDrawEllipse: *area = Shrunk(n, 6, 6); return true;
    default: return false;
  }
}

}  // namespace drawing
