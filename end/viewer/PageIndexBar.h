// PageIndexBar: the page index bar. One row per page of the active document, each
// with its page's small picture and number; the current row is outlined and holds
// the viewport rectangle, the part of the page the view shows. A click on a row
// turns to that page; dragging the rectangle scrolls the view. It reaches the view
// only through its IndexFrame.
#pragma once

#include <QImage>
#include <memory>
#include <string>

#include "platform/SurfaceWindow.h"
#include "viewer/IndexGeometry.h"

class QScrollBar;

namespace viewer {

class PageThumbnails;

// What the index bar asks of the window that holds it.
class IndexFrame {
 public:
  // Turns the active view to `page` and tells the others.
  virtual void TurnToPage(int page) = 0;
  virtual void ScrollViewToFraction(float x, float y) = 0;
  // The page the active view shows (-1 without a view), and its picture (null when
  // there is no view or no picture). The picture may cost a conversion of the
  // whole page: it is asked for only when the row has none yet.
  virtual int ShownPage() const = 0;
  virtual QImage ShownPagePicture() = 0;
  virtual bool HasActiveView() const = 0;

 protected:
  ~IndexFrame() = default;
};

class PageIndexBar : public platform::SurfaceWindow {
 public:
  static constexpr uint32_t kBackground = 0x00E6FFFF;  // light yellow, 0x00BBGGRR
  static constexpr uint32_t kGray = 0x00808080;
  static constexpr uint32_t kBlue = 0x00FF0000;
  static constexpr uint32_t kRed = 0x000000FF;

  PageIndexBar(QWidget* parent, IndexFrame* frame);
  ~PageIndexBar() override;

  void SetPages(int count, double aspect);
  void SelectRow(int index);
  void UpdateViewportRect(QPoint scroll, QSize client, QSize total);
  int GetPageCount() const { return pageCount_; }
  int GetCurrentRow() const { return currentRow_; }

  // The document whose pages the rows show ("" path: no pictures but the view's).
  void SetDocument(const void* key, const std::string& containerPath);

  int RowHeight() const { return rowHeight_; }
  int ScrollPosition() const { return scrollPosition_; }
  bool HasScrollBar() const;
  IndexRect ViewportRect() const { return viewport_; }
  // Client width: the bar's width less the scroll bar when it shows.
  int ClientWidth() const;
  const PageThumbnails& Thumbnails() const { return *thumbnails_; }
  // Rows that show their own page's picture, of those visible.
  int VisibleRowsWithPictures(int* visible) const;

 protected:
  void OnPaint(platform::DC& dc) override;
  void OnEraseBkgnd(platform::DC& dc) override;
  void OnLButtonDown(unsigned flags, QPoint point) override;
  void OnMouseMove(unsigned flags, QPoint point) override;
  void OnLButtonUp(unsigned flags, QPoint point) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void ComputeRows();
  void DrawOutline(platform::DC& dc, int row, uint32_t colour);
  void InvertViewport(platform::DC& dc);
  void OnVScroll(int position);
  int RowTop(int row) const { return (row - scrollPosition_) * rowHeight_; }
  void RequestVisiblePictures();

  IndexFrame* frame_;
  QScrollBar* scrollBar_;
  std::unique_ptr<PageThumbnails> thumbnails_;
  int pageCount_ = 0;
  int rowHeight_ = 6;
  double aspect_ = 0.75;
  int currentRow_ = -1;
  bool dragging_ = false;
  IndexRect viewport_;
  QPoint last_;
  int scrollPosition_ = 0;
  bool settingScroll_ = false;
};

}  // namespace viewer
