// Tools under real mouse events: the host posts press, moves and release, the
// controller's capture loop takes them, and the messages are read off the recorder.
#include <gtest/gtest.h>

#include "PageHost.h"
#include "annotation/Palette.h"
#include "controls/AnnotationTextBox.h"

namespace {

using namespace drawing;

// Returns steps + 1 evenly spaced points from `from` to `to`, both ends included, each coordinate
// truncated by the integer division; steps must be positive. Line({10, 20}, {50, 60}, 4) gives x =
// 10, 20, 30, 40, 50.
std::vector<QPoint> Line(QPoint from, QPoint to, int steps) {
  std::vector<QPoint> path;
  for (int i = 0; i <= steps; ++i)
    path.emplace_back(from.x() + (to.x() - from.x()) * i / steps, from.y() + (to.y() - from.y()) * i / steps);
  return path;
}

// Each test gets a fresh host; `page` and `control` are references into it, so they must stay
// declared after `host`.
class GesturesTest : public ::testing::Test {
 protected:
  PageHost host;
  drawing::PageDrawing& page = host.page;
  annotation::DrawingController& control = host.control;

  const DrawRecord& Last() const { return *page.Objects().back(); }
  // Draws one object of `kind` along a five-point drag and drops the messages it sent, so the test
  // sees only its own; it returns the newest object and so expects the drag to have made one.
  DrawRecord* Add(DrawKind kind, int x1, int y1, int x2, int y2) {
    control.SetTool(kind);
    host.Drag(Line({x1, y1}, {x2, y2}, 4));
    host.Take();
    return page.Objects().back().get();
  }
};

// A click is press and release at one point: none of these tools makes a zero-sized object or
// sends anything.
TEST_F(GesturesTest, PressAndReleaseWithoutMoveCreatesNothing) {
  for (int tool : {kDrawLine, kDrawRectangle, kDrawRoundRect, kDrawEllipse, kDrawNote}) {
    control.SetTool(tool);
    host.Click({300, 300});
    EXPECT_TRUE(page.Objects().empty()) << tool;
  }
  EXPECT_TRUE(host.Take().empty());
}

TEST_F(GesturesTest, RectangleKeepsReversedCornersAndIsSelectedLineIsNot) {
  control.SetTool(kDrawRectangle);
  // Dragged up and to the left: the record keeps the press corner as (x1, y1) rather than ordering
  // the corners.
  host.Drag(Line({50, 60}, {10, 20}, 5));
  ASSERT_EQ(page.Objects().size(), 1u);
  const DrawRecord& r = Last();
  EXPECT_EQ(r.kind, kDrawRectangle);
  EXPECT_EQ(r.x1, 50);
  EXPECT_EQ(r.y1, 60);
  EXPECT_EQ(r.x2, 10);
  EXPECT_EQ(r.y2, 20);
  EXPECT_EQ(r.id, 1u);  // the pointer mark took 0
  EXPECT_EQ(r.owner, 3u);
  EXPECT_EQ(r.pen, kDefaultPenColor);
  EXPECT_EQ(r.fill, kDefaultFillColor);
  ASSERT_EQ(page.Selection().size(), 1u);
  auto sent = host.Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Type(), kAddObject);
  EXPECT_EQ(sent[0].target, 0);
  EXPECT_EQ(sent[0].kind, 102);
  EXPECT_EQ(sent[0].Record().x1, 50);  // as drawn on the wire too
  EXPECT_EQ(sent[0].Record().x2, 10);
  EXPECT_EQ(sent[1].Type(), kSelectObjects);
  EXPECT_EQ(sent[1].Pairs(), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {3, 1}}));

  control.SetTool(kDrawLine);  // the next press clears the selection with 51 flag 0
  host.Drag(Line({100, 200}, {300, 250}, 5));
  // A line, unlike the rectangle, is not left selected, so after the select message only its add
  // follows.
  EXPECT_TRUE(page.Selection().empty());
  sent = host.Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Type(), kSelectObjects);
  EXPECT_EQ(sent[0].Pairs().front(), (std::pair<uint32_t, uint32_t>{0, 0}));
  EXPECT_EQ(sent[1].Type(), kAddObject);
  EXPECT_EQ(Last().kind, kDrawLine);
}

TEST_F(GesturesTest, LongPencilStrokeIsStoredInPiecesOf201Points) {
  control.SetTool(kDrawPencil);
  std::vector<QPoint> path;
  // 450 points; consecutive pieces share one point, so they hold points 0-200, 200-400 and
  // 400-449: 201, 201 and 50. The last is (459, 101), as 449 % 7 is 1.
  for (int i = 0; i < 450; ++i) path.emplace_back(10 + i, 100 + (i % 7));
  host.Drag(path);
  ASSERT_EQ(page.Objects().size(), 3u);
  std::vector<std::vector<QPoint>> pieces;
  for (const auto& r : page.Objects()) pieces.push_back(r->StrokePoints());
  EXPECT_EQ(pieces[0].size(), 201u);
  EXPECT_EQ(pieces[1].size(), 201u);
  EXPECT_EQ(pieces[2].size(), 50u);
  EXPECT_EQ(pieces[1].front(), pieces[0].back());
  EXPECT_EQ(pieces[2].front(), pieces[1].back());
  EXPECT_EQ(pieces[0].front(), QPoint(10, 100));
  EXPECT_EQ(pieces[2].back(), QPoint(459, 100 + 449 % 7));
  for (const auto& r : page.Objects()) {
    // Corners are the bounding box of the piece's own points.
    int minX = INT_MAX, maxX = INT_MIN;
    for (const QPoint& p : r->StrokePoints()) minX = std::min(minX, p.x()), maxX = std::max(maxX, p.x());
    EXPECT_EQ(r->x1, minX);
    EXPECT_EQ(r->x2, maxX);
    // Four bytes of tail per stored point.
    EXPECT_EQ(r->TailLength(), 4 * r->StrokePoints().size());
  }
  // One add message per piece.
  EXPECT_EQ(host.Take().size(), 3u);
}

TEST_F(GesturesTest, HighlighterTurnsBlackIntoYellowOnly) {
  control.SetPenColor(0x00000000);
  control.SetTool(kDrawHighlighter);
  host.Drag(Line({10, 10}, {200, 10}, 10));
  // Only a black pen under the highlighter is replaced; below, a non-black highlighter pen and a
  // black pencil keep their colour.
  EXPECT_EQ(Last().pen, 0x0000FFFFu);
  control.SetPenColor(0x000000FF);
  host.Drag(Line({10, 50}, {200, 50}, 10));
  EXPECT_EQ(Last().pen, 0x000000FFu);
  control.SetPenColor(0x00000000);
  control.SetTool(kDrawPencil);
  host.Drag(Line({10, 90}, {200, 90}, 10));
  EXPECT_EQ(Last().pen, 0x00000000u);
}

TEST_F(GesturesTest, TextToolOpensBoxAboveThePressAndEmptyCommitMakesNothing) {
  control.SetTool(kDrawText);
  host.Click({200, 300});
  AnnotationTextBox* box = control.EditBox();
  ASSERT_TRUE(box->isVisible());
  // The box's top is 8 units above the press, 300 - 8 = 292, with a 100 by 60 size.
  EXPECT_EQ(box->WindowRect(), QRect(200, 292, 100, 60));
  EXPECT_EQ(control.EditedRecord(), nullptr);
  // Leaving the text tool with an empty box commits nothing: no object, no message.
  control.SetTool(kDrawSelect);
  EXPECT_FALSE(box->isVisible());
  EXPECT_TRUE(page.Objects().empty());
  EXPECT_TRUE(host.Take().empty());
}

TEST_F(GesturesTest, CommittedTextIsCutAt2000BytesOnACharacterBoundary) {
  control.SetTool(kDrawText);
  host.Click({200, 300});
  std::string text(1999, 'a');
  text += "我们";  // the limit falls inside the first of the two characters
  // 1999 + 3 + 3 = 2005 bytes; the 2000-byte limit falls in the first three-byte character, which
  // is dropped whole, leaving 1999 bytes, and TailLength counts one byte more than the text.
  control.EditBox()->SetText(text);
  host.Click({500, 500});  // the next press commits
  ASSERT_EQ(page.Objects().size(), 1u);
  const DrawRecord& r = Last();
  EXPECT_EQ(r.kind, kDrawText);
  EXPECT_EQ(r.Text(), std::string(1999, 'a'));
  EXPECT_EQ(r.TailLength(), 2000u);
  // The box's window rectangle shrunk by 1, in page units.
  EXPECT_EQ(r.x1, 201);
  EXPECT_EQ(r.y1, 293);
  EXPECT_EQ(r.x2, 299);
  EXPECT_EQ(r.y2, 351);
  auto sent = host.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Type(), kAddObject);
  EXPECT_EQ(sent[0].PayloadLength(), 38 + 2000);

  // A 2500-byte ASCII text is cut to exactly 2000 bytes, with a tail of 2001, and leaving for the
  // select tool commits it too.
  control.SetTool(kDrawText);
  host.Click({200, 100});
  control.EditBox()->SetText(std::string(2500, 'b'));
  control.SetTool(kDrawSelect);
  EXPECT_EQ(Last().TailLength(), 2001u);
  EXPECT_EQ(Last().Text(), std::string(2000, 'b'));
}

TEST_F(GesturesTest, SelectClickOnEllipseSelectsThenEditsItsText) {
  DrawRecord* ellipse = Add(kDrawEllipse, 100, 100, 400, 250);
  ellipse->SetText("hello");
  control.SetTool(kDrawSelect);  // clears nothing yet: selection stays until a press
  host.Take();
  host.Click({250, 175});
  ASSERT_EQ(page.Selection().size(), 1u);
  EXPECT_EQ(page.Selection()[0], ellipse);
  AnnotationTextBox* box = control.EditBox();
  ASSERT_TRUE(box->isVisible());
  EXPECT_EQ(control.EditedRecord(), ellipse);
  EXPECT_EQ(box->GetText(), "hello");
  EXPECT_EQ(ellipse->Text(), "");  // not painted under the box
  // Text area of an ellipse: shrunk by a sixth.
  EXPECT_EQ(box->WindowRect(), QRect(150, 125, 200, 100));
  box->SetText("bye");
  // Switching tools commits the edit as a change of the same record, id 1 kept, and clears the
  // selection.
  control.SetTool(kDrawSelect);
  ASSERT_EQ(page.Objects().size(), 1u);
  EXPECT_EQ(Last().Text(), "bye");
  EXPECT_EQ(Last().id, 1u);
  EXPECT_TRUE(page.Selection().empty());
  auto sent = host.Take();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().Type(), kChangeObject);
  EXPECT_EQ(sent.back().Record().Text(), "bye");
}

TEST_F(GesturesTest, TextToolOnStrokeOrLineOpensANewText) {
  control.SetTool(kDrawPencil);
  host.Drag(Line({100, 108}, {300, 108}, 20));
  Add(kDrawLine, 100, 208, 300, 208);
  // The stroke and the line lie 8 units above these presses, at y 108 and 208.
  for (QPoint at : {QPoint(200, 116), QPoint(200, 216)}) {
    control.SetTool(kDrawText);
    host.Click(at);  // the box is probed 8 units above the press: on the stroke
    ASSERT_TRUE(control.EditBox()->isVisible());
    EXPECT_EQ(control.EditedRecord(), nullptr);
    EXPECT_EQ(control.EditBox()->WindowRect().topLeft(), QPoint(200, at.y() - 8));
    control.SetTool(kDrawSelect);
  }
  // Opening and closing the empty boxes added no text object.
  EXPECT_EQ(page.Objects().size(), 2u);
}

TEST_F(GesturesTest, DraggingAHandleOfAHorizontalLineHorizontallyIsRefused) {
  DrawRecord* line = Add(kDrawLine, 100, 100, 300, 100);
  control.SetTool(kDrawSelect);
  host.Drag(Line({298, 100}, {360, 100}, 6));  // on handle 3, (x2, y2)
  // A horizontal drag on an end of a horizontal line leaves all four coordinates as they were.
  EXPECT_EQ(line->x1, 100);
  EXPECT_EQ(line->x2, 300);
  EXPECT_EQ(line->y1, 100);
  EXPECT_EQ(line->y2, 100);
  // A rectangle's handle 3 moves x2 and y2 only.
  DrawRecord* rect = Add(kDrawRectangle, 400, 300, 500, 400);
  control.SetTool(kDrawSelect);
  host.Take();
  // The press at (498, 398) is 2 off the corner (500, 400); the corner moves by the drag's offset,
  // (+50, +30), to (550, 430), not to the release point (548, 428).
  host.Drag(Line({498, 398}, {548, 428}, 5));
  EXPECT_EQ(rect->x1, 400);
  EXPECT_EQ(rect->y1, 300);
  EXPECT_EQ(rect->x2, 550);
  EXPECT_EQ(rect->y2, 430);
  auto sent = host.Take();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().Type(), kChangeObject);
  EXPECT_EQ(sent.back().Record().x2, 550);
}

TEST_F(GesturesTest, SelectDragMovesWholeObjectAndReportsTheChange) {
  DrawRecord* rect = Add(kDrawRectangle, 100, 100, 200, 200);
  control.SetTool(kDrawSelect);
  // The drag's offset of (+30, -20) moves both corners: (100, 100)-(200, 200) becomes (130,
  // 80)-(230, 180).
  host.Drag(Line({150, 150}, {180, 130}, 3));
  EXPECT_EQ(rect->x1, 130);
  EXPECT_EQ(rect->y1, 80);
  EXPECT_EQ(rect->x2, 230);
  EXPECT_EQ(rect->y2, 180);
  auto sent = host.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Type(), kChangeObject);
}

TEST_F(GesturesTest, CancelledOrInterruptedMoveIsUndoneAndSendsNothing) {
  DrawRecord* rect = Add(kDrawRectangle, 100, 100, 200, 200);
  control.SetTool(kDrawSelect);
  // Both gestures end before release, by cancelling or by losing the capture; either way the
  // rectangle returns to (100, 100)-(200, 200), the capture is given up and nothing is sent.
  host.DragAndCancel(Line({150, 150}, {250, 250}, 4));
  EXPECT_EQ(rect->x1, 100);
  EXPECT_EQ(rect->x2, 200);
  host.DragAndLoseCapture(Line({150, 150}, {250, 250}, 4));
  EXPECT_EQ(rect->x1, 100);
  EXPECT_FALSE(host.HasCapture());
  EXPECT_TRUE(host.Take().empty());
}

TEST_F(GesturesTest, CancelledShapeAndStrokeLeaveNothingBehind) {
  // This first Screen paints the page so that `before` holds the picture the cancelled gestures
  // are compared with.
  host.Screen();
  const QImage before = host.Surface().copy();
  control.SetTool(kDrawEllipse);
  host.DragAndCancel(Line({100, 100}, {300, 200}, 5));
  EXPECT_EQ(host.Screen(), before);  // the band was removed
  control.SetTool(kDrawPencil);
  host.DragAndCancel(Line({100, 300}, {300, 320}, 5));
  EXPECT_EQ(host.Screen(), before);
  host.Drag(Line({100, 400}, {120, 400}, 2));  // starts fresh
  ASSERT_EQ(page.Objects().size(), 1u);
  // Two steps make three points, the first at the new press, so nothing of the cancelled stroke
  // carried over.
  EXPECT_EQ(Last().StrokePoints().size(), 3u);
  EXPECT_EQ(Last().StrokePoints().front(), QPoint(100, 400));
}

TEST_F(GesturesTest, EraseRectangleMustCrossASegmentOfAStroke) {
  control.SetTool(kDrawPencil);
  std::vector<QPoint> corner = Line({100, 100}, {300, 100}, 20);  // along the top, then down
  for (QPoint p : Line({300, 110}, {300, 300}, 19)) corner.push_back(p);
  host.Drag(corner);
  host.Take();
  control.SetTool(kDrawErase);
  host.Drag(Line({120, 200}, {200, 280}, 4));  // inside the box, away from every segment
  EXPECT_EQ(page.Objects().size(), 1u);
  EXPECT_TRUE(host.Take().empty());
  // This drag crosses the vertical segment at x = 300, so the stroke is removed: selected, then
  // deleted as the single pair {3, 1}.
  host.Drag(Line({280, 180}, {320, 220}, 4));
  EXPECT_TRUE(page.Objects().empty());
  auto sent = host.Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Type(), kSelectObjects);
  EXPECT_EQ(sent[1].Type(), kDeleteObjects);
  EXPECT_EQ(sent[1].PayloadLength(), 10);
  EXPECT_EQ(sent[1].Pairs(), (std::vector<std::pair<uint32_t, uint32_t>>{{3, 1}}));
}

TEST_F(GesturesTest, EraseClickDeletesTheObjectUnderIt) {
  Add(kDrawRectangle, 100, 100, 200, 200);
  Add(kDrawEllipse, 300, 100, 400, 200);
  control.SetTool(kDrawErase);
  host.Take();
  // The click hits the rectangle; the ellipse lies elsewhere and stays.
  host.Click({150, 150});
  ASSERT_EQ(page.Objects().size(), 1u);
  EXPECT_EQ(Last().kind, kDrawEllipse);
  host.Click({600, 500});  // nothing there
  EXPECT_EQ(page.Objects().size(), 1u);
}

TEST_F(GesturesTest, LockedObjectsAreSkippedByClicksRectanglesAndErase) {
  DrawRecord* rect = Add(kDrawRectangle, 100, 100, 200, 200);
  DrawRecord changed = *rect;
  changed.fill = 0x00FF0000;
  // A change received from another user locks the local copy.
  host.Receive(BuildRecordMessage(kChangeObject, 1, 5, 0, changed));
  ASSERT_TRUE(Last().Locked());
  control.SetTool(kDrawSelect);
  host.Click({150, 150});
  EXPECT_TRUE(page.Selection().empty());
  EXPECT_FALSE(control.EditBox()->isVisible());
  // A band around the whole rectangle selects nothing either, and the erase click and band below
  // delete nothing.
  host.Drag(Line({50, 50}, {250, 250}, 4));
  EXPECT_TRUE(page.Selection().empty());
  control.SetTool(kDrawErase);
  host.Click({150, 150});
  host.Drag(Line({50, 50}, {250, 250}, 4));
  EXPECT_EQ(page.Objects().size(), 1u);
}

TEST_F(GesturesTest, RecolouringASelectedRectangleSendsOneChange) {
  Add(kDrawRectangle, 100, 100, 200, 200);
  // Add leaves the new rectangle selected, so the colour change applies to it and sends one change
  // message.
  ASSERT_EQ(page.Selection().size(), 1u);
  control.SetFillColor(FillColorFromPalette(7));
  EXPECT_EQ(Last().fill, 0x0000FFFFu);
  auto sent = host.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Type(), kChangeObject);
  EXPECT_EQ(sent[0].Record().fill, 0x0000FFFFu);
  // Fill entry 3 is "Empty": new rectangles are transparent inside.
  control.SetFillColor(FillColorFromPalette(3));
  // Drops whatever the second colour change sent before the next rectangle is drawn.
  host.Take();
  Add(kDrawRectangle, 300, 300, 400, 400);
  EXPECT_EQ(Last().fill, 0xFFFFFFFFu);
}

TEST_F(GesturesTest, PointerIsShownPickedDraggedAndHidden) {
  auto dc = host.PageDC();
  control.SetTransform(0, 0, 1.0f);
  control.TogglePointer(dc.get());
  ASSERT_TRUE(page.IsPointerShown());
  auto sent = host.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Type(), kAddObject);
  EXPECT_EQ(sent[0].Record().kind, kDrawPointer);
  // The pointer is added with id 0 and a 32-unit width, x1 100 to x2 132.
  EXPECT_EQ(sent[0].Record().x1, 100);
  EXPECT_EQ(sent[0].Record().x2, 132);
  EXPECT_EQ(sent[0].Record().id, 0u);
  control.SetTool(kDrawSelect);
  // The press at (110, 110) is on the pointer; the offset (+100, +50) takes it from (100, 100) to
  // (200, 150).
  host.Drag(Line({110, 110}, {210, 160}, 4));
  EXPECT_EQ(page.OwnPointer().x1, 200);
  EXPECT_EQ(page.OwnPointer().y1, 150);
  sent = host.Take();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().Type(), kChangeObject);
  control.TogglePointer(dc.get());
  EXPECT_FALSE(page.IsPointerShown());
  EXPECT_TRUE(page.Selection().empty());
  sent = host.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Type(), kDeleteObjects);
  // Hiding the pointer sends its deletion and drops it from the selection.
  EXPECT_EQ(sent[0].Pairs(), (std::vector<std::pair<uint32_t, uint32_t>>{{3, 0}}));
}

TEST_F(GesturesTest, ReceivedObjectsArePaintedAtOnceAndDeletionsRepaint) {
  host.Screen();
  DrawRecord rect;
  rect.kind = kDrawRectangle;
  rect.x1 = 100, rect.y1 = 100, rect.x2 = 200, rect.y2 = 200;
  rect.pen = 0x00FF0000;
  rect.fill = 0x0000FF00;
  rect.owner = 9;
  rect.id = 12;
  host.Receive(BuildRecordMessage(kAddObject, 1, 9, 0, rect));
  // The received add is on the surface at once, filled with its fill colour.
  EXPECT_EQ(platform::ColorRefOf(host.Surface().pixel(150, 150)), 0x0000FF00u);  // before any repaint
  host.Receive(BuildDeleteMessage(1, 9, 0, {{9, 12}}));
  // The deletion repaints the spot white, and nothing received is echoed back.
  EXPECT_EQ(platform::ColorRefOf(host.Screen().pixel(150, 150)), 0x00FFFFFFu);
  EXPECT_TRUE(host.Take().empty());
}

TEST_F(GesturesTest, ZoomAndScrollMapClientPixelsToPageUnits) {
  PageHost zoomed(800, 600, 2.0f);
  zoomed.SetScroll(100, 40);
  zoomed.control.SetTool(kDrawRectangle);
  zoomed.Drag(Line({100, 60}, {301, 261}, 4));
  ASSERT_EQ(zoomed.page.Objects().size(), 1u);
  const DrawRecord& r = *zoomed.page.Objects().back();
  EXPECT_EQ(r.x1, 100);  // (100 + 100) / 2
  EXPECT_EQ(r.y1, 50);   // (60 + 40) / 2
  EXPECT_EQ(r.x2, 200);  // (301 + 100) / 2 truncated
  // (261 + 40) / 2 = 150.5, truncated to 150 like x2.
  EXPECT_EQ(r.y2, 150);
}

}  // namespace
