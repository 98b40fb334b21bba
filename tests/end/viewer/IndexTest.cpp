// The page index bar: row arithmetic, clicks and drags with real mouse events, the
// 2000-pixel rule, and the page pictures made beside the view.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>

#include "documents/PageContainer.h"
#include "imaging/Bitmap.h"
#include "viewer/PageIndexBar.h"
#include "viewer/IndexGeometry.h"
#include "viewer/PageThumbnails.h"

using namespace viewer;

namespace {

TEST(IndexGeometry, RowHeightAndScrollBar) {
  struct Case {
    int width, height, pages;
    double aspect;
    int rowHeight;
    bool scrollBar;
    int scrollMax;
  };
  const Case cases[] = {
      {110, 200, 2, 0.75, 81, false, 0},
      {110, 200, 3, 0.75, (110 - 16 - 10) * 3 / 4 + 6, true, 3 - 200 / ((110 - 16 - 10) * 3 / 4 + 6)},
      {110, 200, 0, 0.75, 81, false, 0},
      {12, 200, 1, 0.75, 7, false, 0},
      {10, 200, 1, 0.75, 6, false, 0},   // never below 6
      {144, 200, 40, 1.41, 172, true, 40 - 200 / 172},
  };
  for (const Case& c : cases) {
    const IndexRows rows = ComputeIndexRows(c.width, c.height, c.pages, c.aspect, 16);
    EXPECT_EQ(rows.rowHeight, c.rowHeight) << c.width << " " << c.pages;
    EXPECT_EQ(rows.scrollBar, c.scrollBar) << c.width << " " << c.pages;
    EXPECT_EQ(rows.scrollMax, c.scrollMax) << c.width << " " << c.pages;
  }
}

TEST(IndexGeometry, ViewportRectAndDragClamps) {
  // The view shows half of the page's width and a quarter of its height, scrolled
  // to the middle: row 1 of rows 81 high, bar 110 wide.
  const IndexRect r = ViewportRectFor(1, 0, 81, QSize(110, 200), QPoint(400, 300), QSize(400, 200), QSize(800, 800));
  EXPECT_EQ(r, (IndexRect{10 + 50, 81 + 30, 10 + 50 + 50, 81 + 30 + 20}));
  // The view shows more than the row can hold: no rectangle.
  EXPECT_TRUE(ViewportRectFor(0, 0, 81, QSize(110, 200), {}, QSize(800, 1000), QSize(800, 800)).IsEmpty());
  struct Case {
    IndexRect in, out;
  };
  const Case cases[] = {
      {{2, 90, 22, 100}, {10, 90, 30, 100}},     // stopped at x = 10
      {{20, 70, 40, 80}, {20, 81, 40, 91}},      // not above the row
      {{100, 90, 130, 100}, {80, 90, 110, 100}}, // not past the right
      {{20, 150, 40, 170}, {20, 142, 40, 162}},  // not below the row
  };
  for (const Case& c : cases) EXPECT_EQ(ClampDraggedRect(c.in, 81, 162, 110), c.out);
}

// The frame side of the bar, as the document window gives it.
class RecordingFrame : public IndexFrame {
 public:
  void TurnToPage(int page) override { turns.push_back(page); }
  void ScrollViewToFraction(float x, float y) override { scrolls.push_back({x, y}); }
  int ShownPage() const override { return shownPage; }
  QImage ShownPagePicture() override {
    ++pictureRequests;
    return picture;
  }
  bool HasActiveView() const override { return true; }

  std::vector<int> turns;
  std::vector<std::pair<float, float>> scrolls;
  int shownPage = 0;
  QImage picture;
  int pictureRequests = 0;
};

class IndexBar : public ::testing::Test {
 protected:
  void SetUp() override {
    bar_.resize(110, 200);
    bar_.show();
    bar_.SetPages(2, 0.75);
    bar_.UpdateWindow();
  }
  RecordingFrame frame_;
  PageIndexBar bar_{nullptr, &frame_};
};

TEST_F(IndexBar, ClickTurnsToTheRowButNotTheCurrentOne) {
  EXPECT_EQ(bar_.RowHeight(), 81);
  EXPECT_FALSE(bar_.HasScrollBar());
  QTest::mouseClick(&bar_, Qt::LeftButton, {}, QPoint(50, 40));  // the current row
  EXPECT_TRUE(frame_.turns.empty());
  QTest::mouseClick(&bar_, Qt::LeftButton, {}, QPoint(50, 81 + 40));
  EXPECT_EQ(frame_.turns, std::vector<int>{1});
  EXPECT_EQ(bar_.GetCurrentRow(), 1);
  QTest::mouseClick(&bar_, Qt::LeftButton, {}, QPoint(50, 190));  // below the last page
  EXPECT_EQ(frame_.turns.size(), 1u);
  bar_.SetPages(3, 0.75);
  EXPECT_TRUE(bar_.HasScrollBar());
}

// The view's picture of its page may cost a conversion of the whole page: the bar
// takes it once for its row, not at every paint.
TEST_F(IndexBar, TheShownPagesPictureIsTakenOnceNotAtEveryPaint) {
  frame_.picture = QImage(800, 600, QImage::Format_RGB32);
  frame_.picture.fill(Qt::red);
  frame_.pictureRequests = 0;  // the first paint found no picture yet
  for (int i = 0; i < 3; ++i) {
    bar_.Invalidate();
    bar_.UpdateWindow();
  }
  EXPECT_EQ(frame_.pictureRequests, 1);
}

TEST_F(IndexBar, DraggingTheViewportStopsAtTheLeftAndScrollsTheView) {
  bar_.UpdateViewportRect(QPoint(200, 0), QSize(400, 300), QSize(800, 800));
  const IndexRect start = bar_.ViewportRect();
  ASSERT_FALSE(start.IsEmpty());
  EXPECT_EQ(start.left, 10 + 100 * 200 / 800);
  const QPoint from(start.left + 5, start.top + 5);
  QTest::mousePress(&bar_, Qt::LeftButton, {}, from);
  QTest::mouseMove(&bar_, from + QPoint(-200, 0));
  QTest::mouseRelease(&bar_, Qt::LeftButton, {}, from + QPoint(-200, 0));
  EXPECT_EQ(bar_.ViewportRect().left, 10);
  ASSERT_EQ(frame_.scrolls.size(), 1u);
  EXPECT_FLOAT_EQ(frame_.scrolls[0].first, 0.0f);
  EXPECT_TRUE(frame_.turns.empty());  // a drag is not a click
  // The rectangle is drawn inverted: the pixel under its edge is not the background.
  EXPECT_NE(bar_.Surface().pixel(10, bar_.ViewportRect().top + 2), bar_.Surface().pixel(30, 40));
}

TEST_F(IndexBar, WidthsBeyond2000AreNotLaidOut) {
  bar_.resize(2100, 200);
  EXPECT_EQ(bar_.RowHeight(), 81);
  bar_.UpdateViewportRect(QPoint(0, 0), QSize(400, 300), QSize(800, 800));
  EXPECT_TRUE(bar_.ViewportRect().IsEmpty());
  bar_.resize(210, 200);
  // Two rows no longer fit: the scroll bar takes its part of the width.
  EXPECT_TRUE(bar_.HasScrollBar());
  EXPECT_EQ(bar_.RowHeight(), static_cast<int>((bar_.ClientWidth() - 10) * 0.75 + 6));
}

bool MakeContainer(const std::string& path, int pages, bool oneBit) {
  documents::PageContainer container;
  if (container.Begin(path) != documents::ContainerStatus::kOk) return false;
  imaging::Bitmap page;
  if (!page.Allocate(800, 600, oneBit ? 1 : 24)) return false;
  for (int p = 0; p < pages; ++p) {
    std::memset(page.bits.data(), oneBit ? (p % 2 ? 0x00 : 0xFF) : 20 * p, page.bits.size());
    if (container.AppendPage(page) != documents::ContainerStatus::kOk) return false;
  }
  return container.Finish() == documents::ContainerStatus::kOk;
}

// Waits for events until `done` or 10 seconds.
template <typename Done>
bool WaitFor(Done done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST_F(IndexBar, EachRowShowsItsOwnPageAndTheShownPageIsNeverDecoded) {
  QTemporaryDir folder;
  for (bool oneBit : {false, true}) {
    const std::string path = folder.filePath(oneBit ? "bits.pgx" : "jpeg.pgx").toStdString();
    ASSERT_TRUE(MakeContainer(path, 6, oneBit));
    frame_.shownPage = 0;
    frame_.picture = QImage(800, 600, QImage::Format_RGB32);
    frame_.picture.fill(QColor(200, 0, 0));  // the view's page: red
    bar_.resize(110, 400);
    bar_.SetPages(6, 0.75);
    bar_.SetDocument(&frame_ + oneBit, path);
    bar_.UpdateWindow();
    int visible = 0;
    ASSERT_TRUE(WaitFor([&] { return bar_.VisibleRowsWithPictures(&visible) == visible; }));
    EXPECT_GE(visible, 5);
    EXPECT_EQ(bar_.Thumbnails().Decoded(), visible - 1) << "the shown page comes from the view";
    // Row 0 has the view's red; row p of the JPEG document its own gray 20 * p.
    const QImage* shown = bar_.Thumbnails().Find(0);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(QColor(shown->pixel(5, 5)).red(), 200);
    const QImage* third = bar_.Thumbnails().Find(3);
    ASSERT_NE(third, nullptr);
    EXPECT_LE(third->width(), 110);
    if (!oneBit) EXPECT_NEAR(QColor(third->pixel(5, 5)).green(), 60, 3);
    else EXPECT_EQ(QColor(third->pixel(5, 5)).green(), 0);  // odd pages are black
  }
}

}  // namespace
