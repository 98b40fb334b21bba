/*
 * Pure arithmetic for the page index bar. Row sizes and a scroll range counted in rows come first.
 * The view's scroll position and size are then mapped into a rectangle inside the current row.
 * That rectangle is held in its row while dragged, and on release it is turned back into the
 * fractions the view scrolls to.
 */
#include "viewer/IndexGeometry.h"

#include <algorithm>

namespace viewer {

namespace {
// Width 210 with aspect 1.5 gives 200 * 1.5 + 6 = 306 pixels; the cast truncates toward zero.
int RowHeightFor(int width, double aspect) { return static_cast<int>((width - kIndexPictureLeft) * aspect + 6); }
}  // namespace

IndexRows ComputeIndexRows(int clientWidth, int clientHeight, int pageCount, double aspect, int scrollBarWidth) {
  IndexRows rows;
  rows.rowHeight = RowHeightFor(clientWidth, aspect);
  // Ten pages of 306 in a height of 1000 need 3060, so the bar appears; with a scroll width of 17
  // a row becomes 183 * 1.5 + 6 = 280, and scrollMax is 10 - 1000 / 280 = 7.
  if (clientHeight < pageCount * rows.rowHeight) {
    rows.scrollBar = true;
    rows.rowHeight = std::max(1, RowHeightFor(clientWidth - scrollBarWidth, aspect));
    rows.scrollMax = std::max(0, pageCount - clientHeight / rows.rowHeight);
  } else {
    // Without a scroll bar the height is only raised to at least 6. With one it is kept at least
    // 1, so the division above never divides by zero.
    rows.rowHeight = std::max(rows.rowHeight, 6);
  }
  return rows;
}

IndexRect ViewportRectFor(int currentRow, int scrollPosition, int rowHeight, QSize barClient, QPoint viewScroll,
                          QSize viewClient, QSize viewTotal) {
  // A view with no size gives an empty rectangle, which also keeps the divisions below from
  // dividing by zero.
  if (viewTotal.width() <= 0 || viewTotal.height() <= 0) return {};
  const int innerLeft = kIndexPictureLeft;
  const int innerRight = barClient.width();
  const int innerTop = std::max(0, (currentRow - scrollPosition) * rowHeight);
  const int innerBottom = std::min(innerTop + rowHeight, barClient.height());
  // long long keeps the products below from overflowing int before they are divided by the view's
  // total size.
  const long long innerWidth = innerRight - innerLeft, innerHeight = innerBottom - innerTop;
  const int width = static_cast<int>(innerWidth * viewClient.width() / viewTotal.width());
  const int height = static_cast<int>(innerHeight * viewClient.height() / viewTotal.height());
  if (width > barClient.width() - kIndexPictureLeft || height > rowHeight) return {};
  const int left = innerLeft + static_cast<int>(innerWidth * viewScroll.x() / viewTotal.width());
  // The offsets scale the view's scroll position by the same inner-to-total ratio as the size.
  const int top = innerTop + static_cast<int>(innerHeight * viewScroll.y() / viewTotal.height());
  return {left, top, left + width, top + height};
}

IndexRect ClampDraggedRect(IndexRect rect, int rowTop, int rowBottom, int clientRight) {
  // Each check moves the whole rectangle. When it is wider or taller than the room, the right and
  // bottom checks run last and decide where it ends.
  if (rect.left < kIndexPictureLeft) rect = rect.Moved(kIndexPictureLeft - rect.left, 0);
  if (rect.top < rowTop) rect = rect.Moved(0, rowTop - rect.top);
  if (rect.right > clientRight) rect = rect.Moved(clientRight - rect.right, 0);
  if (rect.bottom > rowBottom) rect = rect.Moved(0, rowBottom - rect.bottom);
  return rect;
}

IndexFractions DragFractions(const IndexRect& rect, int mouseY, int scrollPosition, int rowHeight, int clientWidth) {
  IndexFractions f;
  if (rowHeight < 1) return f;
  // The mouse picks the row: y 350 with rows of 100 and scroll 2 gives row 5, whose top in the bar
  // is (5 - 2) * 100 = 300.
  const int row = scrollPosition + mouseY / rowHeight;
  f.x = static_cast<float>(rect.left - kIndexPictureLeft) / static_cast<float>(std::max(1, clientWidth - kIndexPictureLeft));
  // The rectangle's top offset within that row as a share of the row height; a top of 325 in that
  // example gives 0.25.
  f.y = static_cast<float>(rect.top - (row - scrollPosition) * rowHeight) / static_cast<float>(rowHeight);
  return f;
}

}  // namespace viewer
