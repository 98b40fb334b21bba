/*
 * Draws the page index bar, one row per page with its number and thumbnail, plus a blue outline on
 * the current row and an inverted rectangle marking what the view shows of that page. ComputeRows
 * takes the geometry from IndexGeometry on SetPages and on each resize up to kIndexMaxWidth.
 * scrollPosition_ counts rows and is kept in step with the child scroll bar. The frame supplies
 * the shown page and its picture and receives page turns and view scrolls. The rectangle is drawn
 * with R2_NOT, so each InvertViewport call toggles it: a move inverts it off, changes viewport_
 * and inverts it on again.
 */
#include "viewer/PageIndexBar.h"

#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>

#include "platform/Trace.h"
#include "viewer/PageThumbnails.h"

namespace viewer {

using platform::DC;

namespace {
// Width of the gray separators and frame, and the inset of each picture in its row.
constexpr int kMargin = 3;
constexpr int kPageStep = 5;
}  // namespace

PageIndexBar::PageIndexBar(QWidget* parent, IndexFrame* frame)
    : platform::SurfaceWindow(parent), frame_(frame), scrollBar_(new QScrollBar(Qt::Vertical, this)) {
  setObjectName("PageIndexBar");
  setMinimumSize(40, 40);
  scrollBar_->setSingleStep(1);
  scrollBar_->setPageStep(kPageStep);
  scrollBar_->setRange(0, 0);
  scrollBar_->hide();
  QObject::connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
    // settingScroll_ marks changes that ComputeRows makes itself after setting scrollPosition_, so
    // they are not handled again as user scrolling.
    if (!settingScroll_) OnVScroll(value);
  });
  thumbnails_ = std::make_unique<PageThumbnails>(this, [this](int page) {
    // A picture came in: paint its row if it shows.
    const int top = RowTop(page);
    // Only a row overlapping 0..height() is repainted.
    if (top + rowHeight_ > 0 && top < height()) InvalidateRect(QRect(0, top, width(), rowHeight_), true);
  });
}

PageIndexBar::~PageIndexBar() = default;

bool PageIndexBar::HasScrollBar() const { return !scrollBar_->isHidden(); }

// The scroll bar's hinted width is taken off the right while it shows; ComputeIndexRows is given
// the same hint.
int PageIndexBar::ClientWidth() const { return width() - (HasScrollBar() ? scrollBar_->sizeHint().width() : 0); }

void PageIndexBar::SetDocument(const void* key, const std::string& containerPath) {
  thumbnails_->SetDocument(key, containerPath, pageCount_);
  Invalidate();
}

void PageIndexBar::ComputeRows() {
  const IndexRows rows =
      ComputeIndexRows(width(), height(), pageCount_, aspect_, scrollBar_->sizeHint().width());
  rowHeight_ = rows.rowHeight;
  // settingScroll_ stays true through setValue below, so the range and value changes made here
  // never reach OnVScroll.
  settingScroll_ = true;
  scrollBar_->setRange(0, rows.scrollMax);
  scrollBar_->setVisible(rows.scrollBar);
  if (rows.scrollBar) {
    const int w = scrollBar_->sizeHint().width();
    scrollBar_->setGeometry(width() - w, 0, w, height());
  }
  // A shrunken range pulls the current position back inside it.
  scrollPosition_ = std::clamp(scrollPosition_, 0, rows.scrollMax);
  scrollBar_->setValue(scrollPosition_);
  settingScroll_ = false;
  // The thumbnails take the picture column's width: the client width less the number column and
  // the right margin, at least 1.
  thumbnails_->SetWidth(std::max(1, ClientWidth() - kIndexPictureLeft - kMargin));
}

void PageIndexBar::SetPages(int count, double aspect) {
  pageCount_ = std::max(count, 0);
  aspect_ = aspect > 0 ? aspect : 0.75;
  ComputeRows();
  // A new page set starts at row 0 with no viewport rectangle until UpdateViewportRect gives one.
  currentRow_ = 0;
  viewport_ = {};
  Invalidate();
}

void PageIndexBar::resizeEvent(QResizeEvent* event) {
  platform::SurfaceWindow::resizeEvent(event);
  if (event->size().width() > kIndexMaxWidth) return;  // a bar stretched that wide is not laid out again
  ComputeRows();
  Invalidate();
}

void PageIndexBar::OnEraseBkgnd(DC& dc) { dc.FillSolidRect(rect(), kGray); }

void PageIndexBar::OnPaint(DC& dc) {
  const int clientRight = ClientWidth();
  const QRect client(0, 0, clientRight, height());
  dc.FillSolidRect(client.adjusted(kMargin, kMargin, -kMargin, -kMargin), kBackground);
  dc.SetBkMode(platform::TRANSPARENT);
  dc.SetTextColor(kRed);
  // Hidden, the bar keeps its surface up to date but makes no pictures: nobody
  // sees them, and they would take the processor from the view's page turns.
  const bool shown = isVisible();
  // The shown page's picture comes from the frame rather than being decoded, and only when no
  // thumbnail of it exists yet; a null picture leaves that row to the plain frame.
  if (const int shownPage = frame_ && shown ? frame_->ShownPage() : -1;
      shownPage >= 0 && !thumbnails_->Find(shownPage)) {
    const QImage picture = frame_->ShownPagePicture();
    if (!picture.isNull()) thumbnails_->Put(shownPage, picture);
  }
  {
    QPainter painter(dc.Surface());
    // Only the part being painted: the rest keeps what was drawn over it (the viewport rectangle).
    if (!dc.ClipRect().isEmpty()) painter.setClipRect(dc.ClipRect());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Rows run from the scroll position until one starts below the bar; painting stops entirely
    // when the frame has no active view.
    for (int i = std::max(0, scrollPosition_); i < pageCount_; ++i) {
      const int top = RowTop(i);
      if (top >= height()) break;
      if (top + rowHeight_ <= 0) continue;
      if (!frame_ || !frame_->HasActiveView()) break;
      const QRect picture(QPoint(kIndexPictureLeft, top + kMargin),
                          QPoint(clientRight - kMargin - 1, top + rowHeight_ - kMargin - 1));
      if (const QImage* thumb = thumbnails_->Find(i); thumb && picture.isValid()) {
        painter.drawImage(picture, *thumb);
      } else if (picture.isValid()) {
        // Not made yet: a plain frame until the picture comes in.
        painter.fillRect(picture, Qt::white);
        painter.setPen(QColor(0xC0, 0xC0, 0xC0));
        painter.drawRect(picture.adjusted(0, 0, -1, -1));
      }
    }
  }
  // Numbers and separators go over the pictures in a second pass through the DC, after the painter
  // has been closed.
  for (int i = std::max(0, scrollPosition_); i < pageCount_; ++i) {
    const int top = RowTop(i);
    if (top >= height()) break;
    if (!frame_ || !frame_->HasActiveView()) break;
    dc.TextOut(kMargin, top + kMargin, std::to_string(i + 1));
    // The separator covers the row's last kMargin pixels.
    dc.FillSolidRect(QRect(0, top + rowHeight_ - kMargin, clientRight, kMargin), kGray);
  }
  // The gray frame round the client area.
  dc.FillSolidRect(QRect(0, 0, clientRight, kMargin), kGray);
  dc.FillSolidRect(QRect(0, height() - kMargin, clientRight, kMargin), kGray);
  dc.FillSolidRect(QRect(0, 0, kMargin, height()), kGray);
  dc.FillSolidRect(QRect(clientRight - kMargin, 0, kMargin, height()), kGray);
  // The inverted viewport comes last, so it inverts the finished picture and outline.
  if (currentRow_ >= 0 && currentRow_ < pageCount_) DrawOutline(dc, currentRow_, kBlue);
  InvertViewport(dc);
  // Requests follow the paint, so each paint asks for the thumbnails of the rows it has just
  // shown.
  if (shown) RequestVisiblePictures();
}

void PageIndexBar::showEvent(QShowEvent* event) {
  platform::SurfaceWindow::showEvent(event);
  Invalidate();  // the pictures of the rows now seen
}

void PageIndexBar::RequestVisiblePictures() {
  std::vector<int> pages;
  // Same visible range as OnPaint: from scrollPosition_ until a row starts at or below the bottom.
  for (int i = std::max(0, scrollPosition_); i < pageCount_ && RowTop(i) < height(); ++i) pages.push_back(i);
  // The current page is the view's: never decoded here.
  const int shownPage = frame_ ? frame_->ShownPage() : -1;
  pages.erase(std::remove(pages.begin(), pages.end(), shownPage), pages.end());
  thumbnails_->Request(pages);
}

int PageIndexBar::VisibleRowsWithPictures(int* visible) const {
  int shown = 0, count = 0;
  for (int i = std::max(0, scrollPosition_); i < pageCount_ && RowTop(i) < height(); ++i, ++count)
    if (thumbnails_->Find(i)) ++shown;
  if (visible) *visible = count;
  return shown;
}

void PageIndexBar::DrawOutline(DC& dc, int row, uint32_t colour) {
  // Clipped to the window; a row wholly above or below it gives bottom <= top and draws nothing.
  const int top = std::max(0, RowTop(row));
  const int bottom = std::min(height(), RowTop(row) + rowHeight_);
  if (bottom <= top) return;
  dc.SetROP2(platform::R2_COPYPEN);
  const platform::Pen old = dc.SelectPen({platform::PS_SOLID, 2, colour});
  const platform::Brush oldBrush = dc.SelectBrush(platform::Brush::Null());
  dc.Rectangle(1, top + 1, ClientWidth(), bottom);
  dc.SelectBrush(oldBrush);
  dc.SelectPen(old);
}

void PageIndexBar::InvertViewport(DC& dc) {
  if (viewport_.IsEmpty()) return;
  // R2_NOT inverts whatever the pen covers, so drawing the same rectangle twice restores the
  // pixels; the previous mode is put back afterward.
  const int mode = dc.SetROP2(platform::R2_NOT);
  const platform::Pen old = dc.SelectPen({platform::PS_SOLID, 1, 0});
  const platform::Brush oldBrush = dc.SelectBrush(platform::Brush::Null());
  dc.Rectangle(viewport_.left, viewport_.top, viewport_.right, viewport_.bottom);
  dc.SelectBrush(oldBrush);
  dc.SelectPen(old);
  dc.SetROP2(mode);
}

void PageIndexBar::SelectRow(int index) {
  if (index < 0 || index >= pageCount_) return;
  // visible means the current row lies wholly inside the bar.
  const bool visible = currentRow_ >= 0 && RowTop(currentRow_) >= 0 && RowTop(currentRow_) + rowHeight_ <= height();
  // With no paint pending, the change is drawn at once. The old outline is overdrawn in gray and
  // the new one in blue, and the viewport is inverted off, moved by the row difference and
  // inverted back on.
  if (visible && !HasPendingPaint()) {
    auto dc = GetDC();
    DrawOutline(*dc, currentRow_, kGray);
    const int old = currentRow_;
    currentRow_ = index;
    DrawOutline(*dc, currentRow_, kBlue);
    InvertViewport(*dc);
    // Going from row 2 to row 5 with rows of 100 pixels moves the rectangle down 300.
    viewport_ = viewport_.Moved(0, (index - old) * rowHeight_);
    InvertViewport(*dc);
    // The new current row shows the view's picture of its page.
    InvalidateRect(QRect(0, RowTop(index), width(), rowHeight_), true);
    return;
  }
  // With a paint pending, the rectangle is only moved the same way, and the full repaint draws it.
  if (visible) viewport_ = viewport_.Moved(0, (index - currentRow_) * rowHeight_);
  currentRow_ = index;
  if (!visible) {
    // A row out of view becomes the top row as far as the range allows; the blocker keeps
    // OnVScroll from shifting viewport_ a second time.
    scrollPosition_ = std::clamp(index, 0, scrollBar_->maximum());
    const QSignalBlocker block(scrollBar_);
    scrollBar_->setValue(scrollPosition_);
  }
  Invalidate();
}

void PageIndexBar::UpdateViewportRect(QPoint scroll, QSize client, QSize total) {
  // A bar wider than this kept its row geometry from its last layout, so the rectangle is left as
  // it is.
  if (ClientWidth() > kIndexMaxWidth) return;
  const IndexRect rect = ViewportRectFor(currentRow_, scrollPosition_, rowHeight_, QSize(ClientWidth(), height()),
                                         scroll, client, total);
  if (rect.IsEmpty()) return;  // the view shows more than the row has room for
  // With a paint pending the new rectangle is only stored, since OnPaint inverts viewport_ last;
  // otherwise the old one is inverted off and the new one on.
  if (HasPendingPaint()) {
    viewport_ = rect;
  } else {
    auto dc = GetDC();
    InvertViewport(*dc);
    viewport_ = rect;
    InvertViewport(*dc);
  }
  platform::Trace("viewport dragged to %d,%d,%d,%d\n", rect.left, rect.top, rect.right, rect.bottom);
}

void PageIndexBar::OnLButtonDown(unsigned, QPoint point) {
  // A drag starts only on a press inside the shown rectangle; the capture keeps the moves and the
  // release coming here.
  if (!viewport_.IsEmpty() && viewport_.Contains(point)) {
    dragging_ = true;
    last_ = point;
    SetCapture();
  }
}

void PageIndexBar::OnMouseMove(unsigned, QPoint point) {
  if (!dragging_) return;
  auto dc = GetDC();
  InvertViewport(*dc);
  const int rowTop = RowTop(currentRow_);
  // The rectangle follows the mouse delta and is then held inside the current row.
  viewport_ = ClampDraggedRect(viewport_.Moved(point.x() - last_.x(), point.y() - last_.y()), rowTop,
                               rowTop + rowHeight_, ClientWidth());
  InvertViewport(*dc);
  last_ = point;
}

void PageIndexBar::OnLButtonUp(unsigned, QPoint point) {
  if (dragging_) {
    dragging_ = false;
    ReleaseCapture();
    const IndexFractions f = DragFractions(viewport_, point.y(), scrollPosition_, rowHeight_, ClientWidth());
    if (frame_) frame_->ScrollViewToFraction(f.x, f.y);
    return;
  }
  if (rowHeight_ < 1) return;
  // A plain click picks the row under the mouse: y 250 with rows of 100 and scroll 3 is row 5. A
  // click on the current row does nothing.
  const int row = scrollPosition_ + point.y() / rowHeight_;
  if (row < 0 || row >= pageCount_ || row == currentRow_) return;
  if (frame_) frame_->TurnToPage(row);
  SelectRow(row);
}

void PageIndexBar::OnVScroll(int position) {
  position = std::clamp(position, 0, scrollBar_->maximum());
  if (position == scrollPosition_) return;
  // Scrolling down moves the rectangle up by as many rows, so it stays on its page's row: going
  // from 2 to 4 with rows of 100 shifts it 200 pixels up.
  viewport_ = viewport_.Moved(0, (scrollPosition_ - position) * rowHeight_);
  scrollPosition_ = position;
  Invalidate();
}

}  // namespace viewer
