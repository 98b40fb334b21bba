// The arithmetic of the page index bar: row heights, the scroll range, the
// viewport rectangle inside the current row and how a drag of it is held inside
// that row. No window: the bar and its tests call it.
#pragma once

#include <QPoint>
#include <QSize>

namespace viewer {

// Left edge of the pictures; the page numbers stand left of it.
inline constexpr int kIndexPictureLeft = 10;
// Client widths beyond this are not laid out (a bar stretched over a wide screen).
inline constexpr int kIndexMaxWidth = 2000;

// Edges as a device context takes them: right and bottom exclusive.
struct IndexRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(QPoint p) const { return p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom; }
  IndexRect Moved(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  bool operator==(const IndexRect&) const = default;
};

struct IndexRows {
  int rowHeight = 6;
  bool scrollBar = false;
  int scrollMax = 0;  // the scroll position counts rows: 0 .. scrollMax
};

// One row per page: (width - 10) * aspect + 6 pixels, 3 of them the separator.
// When the rows do not fit the height, the scroll bar takes `scrollBarWidth` of the
// width and the rows are measured again for what is left.
IndexRows ComputeIndexRows(int clientWidth, int clientHeight, int pageCount, double aspect, int scrollBarWidth);

// The part of the current row's picture that the view shows. Empty when it would
// not fit (the view shows more than the row has room for).
IndexRect ViewportRectFor(int currentRow, int scrollPosition, int rowHeight, QSize barClient, QPoint viewScroll,
                          QSize viewClient, QSize viewTotal);

// Keeps a dragged viewport rectangle right of the numbers and inside the current
// row; each bound shifts the whole rectangle.
IndexRect ClampDraggedRect(IndexRect rect, int rowTop, int rowBottom, int clientRight);

// The view fractions a drag released with `rect` asks for; `mouseY` picks the row.
struct IndexFractions {
  float x = 0, y = 0;
};
IndexFractions DragFractions(const IndexRect& rect, int mouseY, int scrollPosition, int rowHeight, int clientWidth);

}  // namespace viewer
