// Pixel semantics of the device context and the window surface model.
#include <QCoreApplication>
#include <QFontInfo>
#include <gtest/gtest.h>

#include "platform/DC.h"
#include "platform/SurfaceWindow.h"

using namespace platform;

namespace {

// RGB32 filled white, so an untouched pixel reads 0x00FFFFFF through At.
QImage White(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

// Converts the pixel to a COLORREF, so results compare against RGB() values, with 0 for black.
COLORREF At(const QImage& image, int x, int y) { return ColorRefOf(image.pixel(x, y)); }

TEST(DCTest, XorTwiceRestoresEveryBandShape) {
  QImage image = White(200, 150);
  {
    DC paint(&image);
    paint.SelectBrush(Brush::Solid(RGB(10, 200, 30)));
    paint.SelectPen(Pen{PS_SOLID, 3, RGB(120, 0, 90)});
    paint.Ellipse(20, 20, 150, 120);
  }
  const QImage before = image.copy();
  DC dc(&image);
  dc.SetROP2(R2_XORPEN);
  dc.SelectBrush(Brush::Null());
  dc.SetBkColor(0);
  const QPoint postil[8] = {{10, 10}, {60, 30}, {110, 30}, {110, 100}, {10, 100}, {10, 30}, {25, 30}, {10, 10}};
  // Each pass draws the same outlines with XOR and a null brush; the second pass cancels the first
  // only if every shape hits each pixel identically in both passes, dotted pattern and overlaps
  // included.
  for (int pass = 0; pass < 2; ++pass) {
    dc.SelectPen(Pen{PS_DOT, 1, 0x00FFFF00});
    dc.Rectangle(30, 40, 170, 130);
    dc.RoundRect(5, 5, 120, 90, 40, 40);
    dc.Ellipse(50, 10, 190, 140);
    dc.Polyline(postil, 8);
    dc.SelectPen(Pen{PS_SOLID, 1, 0x00FFFF00});
    dc.MoveTo(0, 0);
    dc.LineTo(199, 149);
    if (pass == 0) {
      // Without a visible change on the first pass, the final equality would prove nothing.
      EXPECT_NE(image, before);
    }
  }
  EXPECT_EQ(image, before);
}

TEST(DCTest, MaskPenKeepsBlackAndTurnsWhiteYellow) {
  QImage image = White(300, 120);
  DC dc(&image);
  dc.SetTextColor(0);
  dc.SetBkMode(TRANSPARENT);
  dc.SelectFont(Font::Point("宋体", 320));
  dc.DrawText("黑字 text", QRect(10, 10, 280, 60), DT_WORDBREAK);
  std::vector<QPoint> black;
  for (int y = 10; y < 70; ++y)
    for (int x = 10; x < 290; ++x)
      if (At(image, x, y) == 0) black.emplace_back(x, y);
  ASSERT_FALSE(black.empty()) << "text painted no solid black pixel";

  // 0x0000FFFF as a COLORREF has full red and green; the mask pen ANDs it with the surface, so
  // black text stays 0 and white becomes this yellow.
  dc.SetROP2(R2_MASKPEN);
  dc.SelectPen(Pen{PS_SOLID, 8, 0x0000FFFF});
  // Strokes 8 wide every 6 rows overlap, covering rows 8 to 111 without gaps, so (150,100) must be
  // yellow.
  for (int y = 12; y < 110; y += 6) {
    dc.MoveTo(5, y);
    dc.LineTo(295, y);
  }
  for (const QPoint& p : black) EXPECT_EQ(At(image, p.x(), p.y()), 0u) << p.x() << "," << p.y();
  EXPECT_EQ(At(image, 150, 100), 0x0000FFFFu);
}

TEST(DCTest, NullBrushShowsThePageThroughSolidBrushCovers) {
  QImage image(100, 50, QImage::Format_RGB32);
  image.fill(QColor(0, 0, 255));
  DC dc(&image);
  dc.SelectPen(Pen{PS_SOLID, 2, 0});
  dc.SelectBrush(Brush::Null());
  dc.Rectangle(5, 5, 45, 45);
  // With a null brush the interior keeps the blue page, while the pen draws the border column at x
  // = 5.
  EXPECT_EQ(At(image, 25, 25), RGB(0, 0, 255));
  EXPECT_EQ(At(image, 5, 25), 0u);
  dc.SelectBrush(Brush::Solid(RGB(0, 255, 0)));
  dc.Rectangle(55, 5, 95, 45);
  EXPECT_EQ(At(image, 75, 25), RGB(0, 255, 0));
}

TEST(DCTest, NotInvertsTheScreen) {
  QImage image = White(20, 20);
  DC dc(&image);
  dc.SetROP2(R2_NOT);
  dc.SelectBrush(Brush::Null());
  dc.SelectPen(Pen{PS_SOLID, 1, RGB(200, 10, 10)});
  dc.MoveTo(0, 5);
  dc.LineTo(20, 5);
  // R2_NOT ignores the pen colour and inverts what is there, turning white into black.
  EXPECT_EQ(At(image, 10, 5), 0u);
}

TEST(DCTest, RectangleLeavesOutRightAndBottomEdge) {
  QImage image = White(40, 40);
  DC dc(&image);
  dc.SelectBrush(Brush::Null());
  dc.SelectPen(Pen{PS_SOLID, 1, 0});
  dc.Rectangle(10, 10, 20, 20);
  // Columns and rows 10 to 19 are drawn; 20 is left out.
  EXPECT_EQ(At(image, 10, 15), 0u);
  EXPECT_EQ(At(image, 19, 15), 0u);
  EXPECT_EQ(At(image, 20, 15), 0x00FFFFFFu);
  EXPECT_EQ(At(image, 15, 19), 0u);
  EXPECT_EQ(At(image, 15, 20), 0x00FFFFFFu);
  // A line leaves out its last pixel.
  dc.MoveTo(0, 30);
  dc.LineTo(10, 30);
  EXPECT_EQ(At(image, 9, 30), 0u);
  EXPECT_EQ(At(image, 10, 30), 0x00FFFFFFu);
}

TEST(DCTest, IsotropicMappingScalesCoordinatesAndPenWidths) {
  QImage image = White(600, 600);
  DC dc(&image);
  dc.SetMapMode(MM_ISOTROPIC);
  dc.SetWindowExt(1000, 800);
  dc.SetViewportExt(2000, 2400);  // x scale 2, y scale 3: isotropic takes 2
  dc.SetViewportOrg(-100, -50);
  // x = 100 * 2 - 100 = 100 and y = 100 * 2 - 50 = 150; DPtoLP reverses it.
  EXPECT_EQ(dc.LPtoDP(QPoint(100, 100)), QPoint(100, 150));
  EXPECT_EQ(dc.DPtoLP(QPoint(100, 150)), QPoint(100, 100));
  dc.SelectBrush(Brush::Solid(RGB(255, 0, 0)));
  dc.SelectPen(Pen{PS_SOLID, 0, 0});
  dc.Rectangle(100, 100, 150, 150);  // device (100,150)-(200,250)
  EXPECT_EQ(At(image, 150, 200), RGB(255, 0, 0));
  // The zero-width pen still draws a one-pixel border, so x = 100 and x = 199 are black while x =
  // 200 lies outside.
  EXPECT_EQ(At(image, 100, 200), 0u);
  EXPECT_EQ(At(image, 199, 200), 0u);
  EXPECT_EQ(At(image, 200, 200), 0x00FFFFFFu);
  // An 8-unit pen is 16 device pixels wide.
  dc.SelectPen(Pen{PS_SOLID, 8, RGB(0, 0, 255)});
  dc.MoveTo(100, 250);
  dc.LineTo(250, 250);  // device y = 450
  int wide = 0;
  // Counts blue pixels down column 300 across the stroke; 15 to 17 allows one pixel of rounding
  // either side of 16.
  for (int y = 420; y < 480; ++y) wide += At(image, 300, y) == RGB(0, 0, 255);
  EXPECT_GE(wide, 15);
  EXPECT_LE(wide, 17);
}

TEST(DCTest, RestoreBringsBackEverythingSavedButThePosition) {
  QImage image = White(100, 100);
  DC dc(&image);
  dc.SelectPen(Pen{PS_DOT, 3, RGB(1, 2, 3)});
  dc.SelectBrush(Brush::Solid(RGB(4, 5, 6)));
  dc.SelectFont(Font::Point("宋体", 320));
  dc.SetTextColor(RGB(7, 8, 9));
  dc.SetBkColor(RGB(10, 11, 12));
  dc.SetBkMode(TRANSPARENT);
  dc.SetROP2(R2_XORPEN);
  dc.SetMapMode(MM_ISOTROPIC);
  dc.SetWindowExt(100, 100);
  dc.SetViewportExt(50, 50);
  dc.SetViewportOrg(10, 10);
  dc.SetClipRect(QRect(0, 0, 30, 30));

  dc.Save();
  dc.SelectPen(Pen{PS_SOLID, 8, RGB(200, 0, 0)});
  dc.SelectBrush(Brush::Null());
  dc.SelectFont(Font{});
  dc.SetTextColor(RGB(0, 200, 0));
  dc.SetBkColor(0);
  dc.SetBkMode(OPAQUE);
  dc.SetROP2(R2_COPYPEN);
  dc.SetMapMode(MM_TEXT);
  dc.SetViewportOrg(0, 0);
  dc.SetClipRect(QRect());
  // The position is set between Save and Restore and must survive the restore.
  dc.MoveTo(30, 40);
  ASSERT_TRUE(dc.Restore());

  EXPECT_EQ(dc.CurrentPen().style, PS_DOT);
  EXPECT_EQ(dc.CurrentPen().width, 3);
  EXPECT_EQ(dc.CurrentPen().color, RGB(1, 2, 3));
  EXPECT_FALSE(dc.CurrentBrush().null);
  EXPECT_EQ(dc.CurrentBrush().color, RGB(4, 5, 6));
  EXPECT_EQ(dc.CurrentFont().face, "宋体");
  // -42 is the height Font::Point gives for this face and size, as the font test below checks too.
  EXPECT_EQ(dc.CurrentFont().height, -42);
  EXPECT_EQ(dc.GetTextColor(), RGB(7, 8, 9));
  EXPECT_EQ(dc.GetBkColor(), RGB(10, 11, 12));
  EXPECT_EQ(dc.GetBkMode(), TRANSPARENT);
  EXPECT_EQ(dc.GetROP2(), R2_XORPEN);
  EXPECT_EQ(dc.GetMapMode(), MM_ISOTROPIC);
  // Restored mapping: 20 * 50 / 100 + 10 = 20 on both axes.
  EXPECT_EQ(dc.LPtoDP(QPoint(20, 20)), QPoint(20, 20));
  // A stroke drawn piece by piece between saves goes on from where it stopped.
  EXPECT_EQ(dc.GetCurrentPosition(), QPoint(30, 40));
  // The saved clip is back: a fill of the whole surface lands inside it only.
  dc.FillSolidRect(QRect(-100, -100, 400, 400), 0);
  EXPECT_EQ(At(image, 29, 29), 0u);
  EXPECT_EQ(At(image, 30, 30), 0x00FFFFFFu);
}

TEST(DCTest, SavesNestAndARestoreWithoutASaveChangesNothing) {
  QImage image = White(10, 10);
  DC dc(&image);
  // With no save pending, Restore fails and leaves the state alone; nested saves are restored in
  // reverse order.
  EXPECT_FALSE(dc.Restore());
  EXPECT_EQ(dc.GetROP2(), R2_COPYPEN);
  dc.SetROP2(R2_XORPEN);
  dc.Save();
  dc.SetROP2(R2_MASKPEN);
  dc.Save();
  dc.SetROP2(R2_NOT);
  EXPECT_TRUE(dc.Restore());
  EXPECT_EQ(dc.GetROP2(), R2_MASKPEN);
  EXPECT_TRUE(dc.Restore());
  EXPECT_EQ(dc.GetROP2(), R2_XORPEN);
  EXPECT_FALSE(dc.Restore());
  EXPECT_EQ(dc.GetROP2(), R2_XORPEN);
}

TEST(DCTest, PointFontOfSongTiIsFortyTwoPixelsOfTheCjkFont) {
  const Font font = Font::Point("宋体", 320);
  EXPECT_EQ(font.height, -42);
  // Asked for 42 pixels, the QFont must resolve to the CJK family the test names, at exactly that
  // size.
  const QFont qfont = QFontFor(font, 42);
  EXPECT_EQ(QFontInfo(qfont).family(), QStringLiteral("WenQuanYi Zen Hei"));
  EXPECT_EQ(QFontInfo(qfont).pixelSize(), 42);
}

TEST(DCTest, DrawTextBreaksWordsInsideTheRectangleOnly) {
  QImage image = White(300, 300);
  DC dc(&image);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(0);
  dc.SelectFont(Font::Point("宋体", 320));
  const QRect box(20, 20, 120, 260);
  // The box spans x 20 to 139 and y 20 to 279.
  dc.DrawText("one two three four", box, DT_WORDBREAK);
  auto inkInRows = [&](int top, int bottom) {
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < 300; ++x)
        if (At(image, x, y) != 0x00FFFFFFu) return true;
    return false;
  };
  // With 42-pixel lines, the first line falls in rows 20 to 61 and the second in 62 to 103.
  EXPECT_TRUE(inkInRows(20, 62));
  EXPECT_TRUE(inkInRows(62, 104));  // the text went on to a second line
  // Nothing outside the box may change, so both wrapping and drawing stay inside it.
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x)
      if (!box.contains(x, y)) {
        ASSERT_EQ(At(image, x, y), 0x00FFFFFFu) << x << "," << y;
      }
}

// Counts erase and paint calls; erasing still goes through the base class so the background is
// cleared, and each paint fills a blue 10 x 10 square at the origin with no outline.
class PaintCounter : public SurfaceWindow {
 public:
  int paints = 0;
  int erases = 0;

 protected:
  void OnEraseBkgnd(DC& dc) override {
    ++erases;
    SurfaceWindow::OnEraseBkgnd(dc);
  }
  void OnPaint(DC& dc) override {
    ++paints;
    dc.SelectBrush(Brush::Solid(RGB(0, 0, 255)));
    dc.SelectPen(Pen{PS_NULL, 0, 0});
    dc.Rectangle(0, 0, 10, 10);
  }
};

TEST(SurfaceWindowTest, ClientDCDrawsAtOnceInvalidationPaintsLater) {
  PaintCounter window;
  window.resize(100, 80);
  window.show();
  QCoreApplication::processEvents();
  const int paintsAfterResize = window.paints;
  EXPECT_GE(paintsAfterResize, 1);
  {
    // A client DC draws straight onto the surface without a paint cycle; it is released at the end
    // of this scope.
    auto dc = window.GetDC();
    dc->SelectBrush(Brush::Solid(RGB(255, 0, 0)));
    dc->Rectangle(40, 40, 60, 60);
  }
  EXPECT_EQ(At(window.Surface(), 50, 50), RGB(255, 0, 0));
  EXPECT_EQ(window.paints, paintsAfterResize);

  // Invalidating with erase only marks the window; the surface stays unchanged until events are
  // processed.
  window.Invalidate(true);
  EXPECT_EQ(At(window.Surface(), 50, 50), RGB(255, 0, 0));  // not yet painted
  QCoreApplication::processEvents();
  EXPECT_EQ(window.paints, paintsAfterResize + 1);
  // The erase cleared the red square, and the paint drew the blue one.
  EXPECT_EQ(At(window.Surface(), 50, 50), 0x00FFFFFFu);  // erased
  EXPECT_EQ(At(window.Surface(), 5, 5), RGB(0, 0, 255));

  const int erases = window.erases;
  // Without erase, UpdateWindow handles the pending paint at once and skips OnEraseBkgnd, leaving
  // nothing pending.
  window.InvalidateRect(QRect(0, 0, 5, 5), false);
  window.UpdateWindow();
  EXPECT_EQ(window.erases, erases);
  EXPECT_FALSE(window.HasPendingPaint());
}

}  // namespace
