// Painting of records: outlines, fills, note shapes, the highlighter's mask mix,
// text areas and selection frames, read back as pixels.
#include <gtest/gtest.h>

#include <QBuffer>

#include "DrawingTestSupport.h"
#include "drawing/DrawGeometry.h"
#include "drawing/DrawingRenderer.h"
#include "drawing/PageDrawing.h"
#include "coding/LittleEndian.h"
#include "platform/DC.h"
#include "rendering/DcSurface.h"

namespace {

using namespace drawing;
using drawing_test::Figure;
using platform::COLORREF;
using platform::ColorRefOf;
using platform::DC;

constexpr COLORREF kWhite = 0x00FFFFFF;

class RenderingTest : public ::testing::Test {
 protected:
  // Every test starts from a white 400 x 400 page. Paint draws the loaded PageDrawing onto it
  // through a DC, and At reads a pixel back as a COLORREF.
  QImage image{400, 400, QImage::Format_RGB32};
  PageDrawing page;

  RenderingTest() { image.fill(Qt::white); }
  COLORREF At(int x, int y) const { return ColorRefOf(image.pixel(x, y)); }
  void Paint() {
    DC dc(&image);
    rendering::PaintPage(dc, page);
  }
  // Adds records through a block, as a file would.
  void Load(const std::vector<DrawRecord>& records) {
    // Four bytes are reserved for a little-endian length of what follows, then filled in once the
    // records are appended. Records of 120 bytes in total give a 124-byte block beginning with
    // 120. LoadBlock must accept it.
    std::vector<uint8_t> bytes(4);
    for (const DrawRecord& r : records) r.AppendTo(&bytes);
    coding::EncodeU32(bytes.data(), static_cast<uint32_t>(bytes.size() - 4));
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    ASSERT_TRUE(page.LoadBlock(buffer));
  }
  // Checks the rectangle inclusive of its right and bottom edges; any pixel that is not pure white
  // counts as ink.
  bool AnyInk(const QRect& area) const {
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if (At(x, y) != kWhite) return true;
    return false;
  }
};

TEST(RoundCornerTest, EighthOfTheLargerSideAtMost40) {
  // The corner is min(larger side / 8, 40): 400 / 8 = 50 is capped at 40, and 80 / 8 = 10.
  // Normalised corners given in reverse order yield the same 10.
  EXPECT_EQ(RoundCorner(PageRect{0, 0, 400, 100}), 40);
  EXPECT_EQ(RoundCorner(PageRect{0, 0, 80, 24}), 10);
  EXPECT_EQ(RoundCorner(Normalised(80, 24, 0, 0)), 10);
}

TEST_F(RenderingTest, NoteFromBottomRightPointsItsTailAtTheFirstCorner) {
  // The note is dragged from (300, 300) to (100, 100). NotePoints puts the tail's tip at the
  // starting corner, points[0]. The body's lower edge is at y = 234, and the tail's base runs
  // between x = 200 and x = 267.
  Load({Figure(kDrawNote, 300, 300, 100, 100, 0, 0x00FF0000)});
  Paint();
  const COLORREF blue = 0x00FF0000;
  EXPECT_EQ(At(200, 150), blue);   // body: the upper two thirds
  EXPECT_EQ(At(260, 260), blue);   // tail towards (300, 300)
  EXPECT_EQ(At(150, 260), kWhite);  // beside the tail
  EXPECT_EQ(At(200, 290), kWhite);
  const auto points = NotePoints(300, 300, 100, 100);
  EXPECT_EQ(points[0], QPoint(300, 300));
  EXPECT_EQ(points[1], QPoint(200, 234));
  EXPECT_EQ(points[6], QPoint(267, 234));
}

TEST_F(RenderingTest, NoFillShowsThePageAnyOtherFillCovers) {
  // On a red page, fill 0xFFFFFFFF lets the red show through a rectangle and a round rectangle. A
  // real fill (green, white) covers the page. Pen 0 draws the black outline at x = 10.
  image.fill(QColor(255, 0, 0));
  Load({Figure(kDrawRectangle, 10, 10, 100, 100, 0, 0xFFFFFFFF),
        Figure(kDrawEllipse, 150, 10, 250, 100, 0, 0x0000FF00),
        Figure(kDrawRoundRect, 10, 150, 110, 250, 0, 0xFFFFFFFF),
        Figure(kDrawNote, 150, 150, 250, 250, 0, 0x00FFFFFF)});
  Paint();
  EXPECT_EQ(At(55, 55), 0x000000FFu);
  EXPECT_EQ(At(10, 55), 0u);  // the outline, 2 units wide
  EXPECT_EQ(At(200, 55), 0x0000FF00u);
  EXPECT_EQ(At(60, 200), 0x000000FFu);
  EXPECT_EQ(At(200, 220), kWhite);
}

TEST_F(RenderingTest, HighlighterKeepsBlackTextBlackAndTurnsPaperYellow) {
  {
    DC dc(&image);
    dc.SetBkMode(platform::TRANSPARENT);
    dc.SetTextColor(0);
    dc.SelectFont(platform::Font::Point("宋体", 320));
    dc.DrawText("黑字", QRect(20, 20, 300, 60), platform::DT_WORDBREAK);
  }
  // Every pure-black text pixel is recorded first, so the highlighter can be checked against
  // exactly those pixels.
  std::vector<QPoint> black;
  for (int y = 20; y < 70; ++y)
    for (int x = 20; x < 320; ++x)
      if (At(x, y) == 0) black.emplace_back(x, y);
  ASSERT_FALSE(black.empty());
  DrawRecord stroke = Figure(kDrawHighlighter, 0, 0, 0, 0, 0x0000FFFF, 0xFFFFFFFF);
  std::vector<QPoint> points;
  // The stroke zig-zags between x = 10 and x = 330 on rows 22, 28, ..., 70: nine rows and 18
  // points. The record's bounds are set to those points by hand.
  for (int y = 22; y <= 70; y += 6) points.emplace_back(10, y), points.emplace_back(330, y);
  stroke.x1 = 10, stroke.y1 = 22, stroke.x2 = 330, stroke.y2 = 70;
  stroke.SetStrokePoints(points);
  Load({stroke});
  Paint();
  // Under the yellow highlighter, text stays black while white paper at (325, 40) turns to
  // 0x0000FFFF.
  for (const QPoint& p : black) ASSERT_EQ(At(p.x(), p.y()), 0u);
  EXPECT_EQ(At(325, 40), 0x0000FFFFu);
}

TEST_F(RenderingTest, TextIsPaintedInItsAreaOnlyWhenThereIsSome) {
  // Three records: one with no text set, one with empty text, and a text record with words. Only
  // the last may paint inside its area. The areas checked avoid the rectangles' outlines.
  DrawRecord none = Figure(kDrawRectangle, 10, 10, 200, 80, 0, 0xFFFFFFFF);
  DrawRecord empty = Figure(kDrawRectangle, 10, 110, 200, 180, 0, 0xFFFFFFFF);
  empty.SetText("");
  DrawRecord words = Figure(kDrawText, 10, 210, 200, 290, 0x00FF0000, 0xFFFFFFFF);
  words.SetText("Hello annotation world");
  Load({none, empty, words});
  Paint();
  EXPECT_FALSE(AnyInk(QRect(14, 14, 180, 60)));
  EXPECT_FALSE(AnyInk(QRect(14, 114, 180, 60)));
  EXPECT_TRUE(AnyInk(QRect(12, 211, 186, 78)));
  // Text records have no outline; nothing outside (l + 2, t + 1, r - 2, b - 1).
  EXPECT_FALSE(AnyInk(QRect(0, 200, 12, 100)));
  EXPECT_FALSE(AnyInk(QRect(198, 200, 20, 100)));
}

TEST_F(RenderingTest, SelectionFramesHaveCornerMarksExceptForStrokesAndVanishWhenDrawnTwice) {
  // PaintFrames toggles the frames it is given, so painting one frame twice restores the picture
  // exactly. A move passes the old frame and the new one together: the old disappears and the new
  // appears.
  DC dc(&image);
  rendering::DcSurface surface(dc);
  DrawingRenderer renderer(surface);
  const QImage blank = image.copy();
  const PageRect frame{100, 100, 200, 200};
  renderer.PaintFrames(kDrawRectangle, frame, kNoFrame);
  EXPECT_TRUE(AnyInk(QRect(100, 100, 1, 100)));  // left edge
  // A rectangle's frame has marks at its corners, such as the one at x = 108; a pencil stroke's
  // frame has only the edges.
  EXPECT_TRUE(AnyInk(QRect(108, 101, 1, 7)));    // mark of the top left corner
  EXPECT_FALSE(AnyInk(QRect(130, 130, 40, 40)));
  renderer.PaintFrames(kDrawRectangle, frame, kNoFrame);
  EXPECT_EQ(image, blank);
  renderer.PaintFrames(kDrawPencil, frame, kNoFrame);
  EXPECT_TRUE(AnyInk(QRect(100, 100, 1, 100)));
  EXPECT_FALSE(AnyInk(QRect(108, 101, 1, 7)));
  // Moving a frame: the old one goes, the new one comes.
  const PageRect moved{150, 150, 250, 250};
  renderer.PaintFrames(kDrawPencil, frame, moved);
  EXPECT_FALSE(AnyInk(QRect(100, 100, 1, 40)));
  EXPECT_TRUE(AnyInk(QRect(150, 160, 1, 80)));
}

TEST_F(RenderingTest, ShapesDrawnBackwardsPaintLikeShapesDrawnForwards) {
  for (DrawKind kind : {kDrawRectangle, kDrawRoundRect, kDrawEllipse, kDrawLine}) {
    // Each pair has its corners swapped. Both must paint identical pixels and give the same
    // hit-test result at the interior point (170, 130).
    DrawRecord forwards = Figure(kind, 40, 60, 300, 200, 0x00840000, 0x0000FF00);
    DrawRecord backwards = Figure(kind, 300, 200, 40, 60, 0x00840000, 0x0000FF00);
    forwards.SetText("same text");
    backwards.SetText("same text");
    QImage a(400, 400, QImage::Format_RGB32), b(400, 400, QImage::Format_RGB32);
    a.fill(Qt::white);
    b.fill(Qt::white);
    DC da(&a), db(&b);
    rendering::DcSurface sa(da), sb(db);
    DrawingRenderer(sa).PaintRecord(forwards);
    DrawingRenderer(sb).PaintRecord(backwards);
    EXPECT_EQ(a, b) << kind;
    EXPECT_EQ(HitTest(forwards, 170, 130), HitTest(backwards, 170, 130)) << kind;
  }
}

TEST_F(RenderingTest, StrokeWidthsScaleWithTheMapping) {
  DrawRecord pencil = Figure(kDrawPencil, 10, 50, 150, 50, 0, 0xFFFFFFFF);
  pencil.SetStrokePoints({{10, 50}, {150, 50}});
  Load({pencil});
  DC dc(&image);
  // The isotropic mapping sends 400 logical units to 800 pixels, a scale of 2. The pencil line at
  // y = 50 lands near y = 100, and its width must scale too, giving 4 black pixels in column 100.
  dc.SetMapMode(platform::MM_ISOTROPIC);
  dc.SetWindowExt(400, 400);
  dc.SetViewportExt(800, 800);
  rendering::PaintPage(dc, page);
  int wide = 0;
  for (int y = 90; y < 110; ++y) wide += At(100, y) == 0;
  EXPECT_EQ(wide, 4);
}

}  // namespace
