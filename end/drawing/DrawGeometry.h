// Rectangles, hit tests and figure points of drawing records, in page units.
#pragma once

#include <QPoint>
#include <QRect>
#include <array>
#include <cstdint>

#include "drawing/DrawRecord.h"

namespace drawing {

// A rectangle as the drawing code uses it: right and bottom exclusive.
struct PageRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int64_t Width() const { return int64_t{right} - left; }
  int64_t Height() const { return int64_t{bottom} - top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  // Empty unless right > left and bottom > top.
  QRect ToQRect() const {
    if (right <= left || bottom <= top) return QRect();
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
  }
  friend bool operator==(const PageRect&, const PageRect&) = default;
};

// A coordinate moved by a mouse delta. Records from peers may sit at the ends of
// the range, where the sum wraps as the 32-bit field would.
inline int32_t ShiftCoordinate(int32_t value, int delta) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

// The rectangle that paints nothing visible, used as the second of two frames.
inline constexpr PageRect kNoFrame{-100, -100, -100, -100};

PageRect Normalised(int x1, int y1, int x2, int y2);
// Normalised and, where narrower or lower than 4 units, widened by 2 on each side.
PageRect TestRect(int x1, int y1, int x2, int y2);
PageRect TestRect(const DrawRecord& record);
// Whether two rectangles share at least one point.
bool Intersects(const PageRect& a, const PageRect& b);

// Whether the point touches the segment from a to b (freehand rule).
bool SegmentHit(QPoint a, QPoint b, int px, int py);
// Whether a point touches a record.
bool HitTest(const DrawRecord& record, int px, int py);
// Whether a freehand record has a segment whose test rectangle meets r.
bool StrokeMeets(const DrawRecord& record, const PageRect& r);

// The eight points of a note's outline from its stored corners.
std::array<QPoint, 8> NotePoints(int x1, int y1, int x2, int y2);
// The corner ellipse size of a round rectangle.
int RoundCorner(const PageRect& r);
// Where the text of a record is painted; false when the kind has no text area.
bool PaintTextArea(const DrawRecord& record, PageRect* area);
// Where the text of a record is edited; false when the kind carries no text.
bool EditTextArea(const DrawRecord& record, PageRect* area);

}  // namespace drawing
