/*
 * Runs each tool's press, moves, release and cancel in page units. Changes are painted at once
 * through PaintNow, and new objects go to the page with AddOwnRecord. Bands and frames are painted
 * with XOR, so painting one again takes it away: a move first repaints the old band, then draws
 * the new one, and a release or cancel repaints the last band. Select edits records in place while
 * dragging and announces them only at the release, keeping the first corners so that a cancel can
 * put them back.
 */
#include "annotation/ToolHandlers.h"

#include <algorithm>
#include <cstdlib>

#include "annotation/DrawingController.h"
#include "annotation/Palette.h"
#include "drawing/DrawingRenderer.h"
#include "drawing/PageDrawing.h"

using drawing::DrawingRenderer;
using drawing::DrawRecord;
using drawing::PageRect;

namespace annotation {

namespace {

// The colour bits of a 0x00BBGGRR colour word.
constexpr uint32_t kColourBits = 0x00FFFFFF;

// Where a press without a move on a figure with a text opens the text box.
void OpenTextAt(DrawingController& controller, QPoint p) {
  // TextRectAt fills rect only when it finds a record, so nothing opens on empty paper; the box
  // takes the current pen colour as its text colour.
  PageRect rect;
  if (DrawRecord* found = controller.Page()->TextRectAt(p.x(), p.y(), &rect))
    controller.OpenEditBox(found, rect, controller.PenColor());
}

// The band drawn again where it is: the XOR mix takes it away.
void EraseBand(DrawingController& controller, int tool, QPoint start, QPoint at) {
  controller.PaintNow([&](DrawingRenderer& r) { r.PaintBand(tool, start, at); });
}

}  // namespace

// ---- the rubber band ------------------------------------------------------------

void BandTool::Move(QPoint p) {
  // The previous band is drawn again so that XOR removes it. current_ is set only afterwards, so
  // the next move removes this band.
  controller_.PaintNow([&](DrawingRenderer& r) {
    r.PaintBand(tool_, start_, current_);
    r.PaintBand(tool_, start_, p);
  });
  current_ = p;
}

// When the pointer never left the press point no band was drawn. Without a gesture device context
// nothing is erased, and even a lost capture then brings no repaint.
void BandTool::Cancel(bool captureLost) {
  // The view is painted again when the capture was lost, since whatever took it
  // may have painted too.
  if (current_ == start_ || !controller_.CanPaintNow()) return;
  EraseBand(controller_, tool_, start_, current_);
  if (captureLost) controller_.Repaint(true);
}

// ---- select -------------------------------------------------------------------

void SelectTool::Press(QPoint p) {
  drawing::PageDrawing& page = *controller_.Page();
  handle_ = kNoHandle;
  dragOrigin_.clear();
  // A press outside every selected record's test rectangle drops the selection and picks the
  // object under the point; a press inside keeps the whole selection so it can be dragged.
  const auto& selection = page.Selection();
  const bool inside = std::any_of(selection.begin(), selection.end(),
                                  [&](const DrawRecord* r) { return TestRect(*r).Contains(p.x(), p.y()); });
  if (!inside) {
    // Painting the selection frames again takes them off the view before the selection is cleared.
    if (!selection.empty()) controller_.PaintNow([&](DrawingRenderer& r) { r.PaintSelectionFrames(page); });
    page.ClearSelection();
    if (DrawRecord* found = page.FindObjectAt(p.x(), p.y())) {
      page.AddToSelection(found);
      page.AnnounceSelection();
      controller_.PaintNow([&](DrawingRenderer& r) { r.PaintFrames(found->kind, TestRect(*found), drawing::kNoFrame); });
    }
  }
  // selection is a reference, so here it already holds any object just picked. Handles are looked
  // for only when one record with handles is selected; otherwise the drag moves records whole.
  if (selection.size() == 1 && drawing::PageDrawing::HasHandles(*selection[0]))
    handle_ = HandleAt(*selection[0], p);
  // Left empty when nothing is selected, which Cancel takes to mean the gesture was a band.
  for (DrawRecord* r : selection) dragOrigin_.push_back({r, {r->x1, r->y1, r->x2, r->y2}});
}

SelectTool::Handle SelectTool::HandleAt(const DrawRecord& r, QPoint p) {
  // Where the handles of a small figure overlap, the first in this order wins.
  const std::array<std::pair<Handle, QPoint>, 4> handles = {{{kHandleX2Y2, QPoint(r.x2, r.y2)},
                                                             {kHandleX1Y1, QPoint(r.x1, r.y1)},
                                                             {kHandleX2Y1, QPoint(r.x2, r.y1)},
                                                             {kHandleX1Y2, QPoint(r.x1, r.y2)}}};
  for (const auto& [handle, corner] : handles) {
    // The difference is widened to 64 bits so that coordinates far apart cannot overflow. With
    // kHandleReach 8, a press at x2 + 7 is in reach and one at x2 + 8 is not.
    if (std::llabs(int64_t{p.x()} - corner.x()) < kHandleReach &&
        std::llabs(int64_t{p.y()} - corner.y()) < kHandleReach)
      return handle;
  }
  return kNoHandle;
}

void SelectTool::Move(QPoint p) {
  // An empty selection means the press hit no object, so dragging draws a selection band.
  if (controller_.Page()->Selection().empty()) BandTool::Move(p);
  else DragSelection(p);
}

void SelectTool::DragSelection(QPoint p) {
  using drawing::ShiftCoordinate;
  // The step is measured from current_, the last point applied, so each move adds only its own
  // step: from (10,10) to (13,8) gives dx 3 and dy -2.
  const int dx = p.x() - current_.x();
  const int dy = p.y() - current_.y();
  bool movedWhole = false;
  for (DrawRecord* r : controller_.Page()->Selection()) {
    const PageRect before = TestRect(*r);
    // A stroke always moves whole, even when a handle was taken.
    if (r->IsStroke() || handle_ == kNoHandle) {
      r->x1 = ShiftCoordinate(r->x1, dx);
      r->y1 = ShiftCoordinate(r->y1, dy);
      r->x2 = ShiftCoordinate(r->x2, dx);
      r->y2 = ShiftCoordinate(r->y2, dy);
      controller_.PaintNow([&](DrawingRenderer& renderer) { renderer.PaintFrames(r->kind, before, TestRect(*r)); });
      movedWhole = true;
      continue;
    }
    int32_t x1 = r->x1, y1 = r->y1, x2 = r->x2, y2 = r->y2;
    switch (handle_) {
      case kHandleX1Y1: x1 = ShiftCoordinate(x1, dx), y1 = ShiftCoordinate(y1, dy); break;
      case kHandleX2Y1: x2 = ShiftCoordinate(x2, dx), y1 = ShiftCoordinate(y1, dy); break;
      case kHandleX2Y2: x2 = ShiftCoordinate(x2, dx), y2 = ShiftCoordinate(y2, dy); break;
      case kHandleX1Y2: x1 = ShiftCoordinate(x1, dx), y2 = ShiftCoordinate(y2, dy); break;
      case kNoHandle: break;
    }
    // A refused resize leaves current_ unchanged, so the next move's step includes this one. For
    // example, x1 10 and x2 20 with dx -10 on kHandleX2Y2 give x2 10 and are refused.
    if (x1 == x2 || y1 == y2) continue;  // refused: no width or no height
    r->x1 = x1, r->y1 = y1, r->x2 = x2, r->y2 = y2;
    controller_.PaintNow([&](DrawingRenderer& renderer) { renderer.PaintFrames(r->kind, before, TestRect(*r)); });
    current_ = p;
  }
  if (movedWhole) current_ = p;
}

void SelectTool::Release(QPoint p) {
  drawing::PageDrawing& page = *controller_.Page();
  // A click without a move ends no drag or band; it opens the text box, and the selection made by
  // Press stays.
  if (start_ == current_) {
    OpenTextAt(controller_, p);
    return;
  }
  // A move or resize is sent only here, one announcement per record. dragOrigin_ is cleared so
  // that a later Cancel cannot undo it.
  if (!page.Selection().empty()) {
    controller_.Repaint(true);
    for (DrawRecord* r : page.Selection()) page.AnnounceChange(*r);
    dragOrigin_.clear();
    return;
  }
  // The band is erased before selecting; Normalised orders the corners, since the drag may run up
  // or to the left.
  EraseBand(controller_, tool_, start_, current_);
  page.SelectInRect(drawing::Normalised(start_.x(), start_.y(), current_.x(), current_.y()));
  controller_.PaintNow([&](DrawingRenderer& r) { r.PaintSelectionFrames(page); });
}

void SelectTool::Cancel(bool captureLost) {
  if (dragOrigin_.empty()) {
    BandTool::Cancel(captureLost);
    return;
  }
  // A move or resize that did not end by a release is undone, so that this page
  // stays what the others have.
  const drawing::PageDrawing& page = *controller_.Page();
  bool moved = false;
  for (const auto& [record, corners] : dragOrigin_) {
    if (!page.IsSelected(record)) continue;  // a received message took it meanwhile
    moved = moved || record->x1 != corners[0] || record->y1 != corners[1] || record->x2 != corners[2] ||
            record->y2 != corners[3];
    record->x1 = corners[0];
    record->y1 = corners[1];
    record->x2 = corners[2];
    record->y2 = corners[3];
  }
  // The view is repainted only if a record actually went back, or if the capture was lost.
  if (moved || captureLost) controller_.Repaint(true);
}

// ---- shapes -------------------------------------------------------------------

void ShapeTool::Release(QPoint p) {
  if (start_ == current_) {
    OpenTextAt(controller_, p);
    return;
  }
  EraseBand(controller_, tool_, start_, current_);
  DrawRecord record;
  // The tool number becomes the record kind. The corners are kept in drag order, not normalised,
  // so a line keeps its direction.
  record.kind = static_cast<uint16_t>(tool_);
  record.x1 = start_.x();
  record.y1 = start_.y();
  record.x2 = current_.x();
  record.y2 = current_.y();
  record.pen = controller_.PenColor();
  record.fill = controller_.FillColor();
  drawing::PageDrawing& page = *controller_.Page();
  DrawRecord* made = page.AddOwnRecord(std::move(record));
  controller_.PaintNow([&](DrawingRenderer& r) { r.PaintRecord(*made); });
  if (tool_ == drawing::kDrawLine) return;
  page.AddToSelection(made);
  controller_.PaintNow([&](DrawingRenderer& r) { r.PaintFrames(made->kind, TestRect(*made), drawing::kNoFrame); });
  page.AnnounceSelection();
}

// ---- strokes ------------------------------------------------------------------

uint32_t StrokeTool::Colour() const {
  const uint32_t pen = controller_.PenColor();
  // Only the colour bits are tested, so any value whose low 24 bits are zero counts as black.
  if (tool_ == drawing::kDrawHighlighter && (pen & kColourBits) == 0) return kHighlightYellow;
  return pen;
}

void StrokeTool::Press(QPoint p) {
  points_.clear();  // points of a cancelled stroke are not carried into this one
  points_.push_back(p);
}

void StrokeTool::Move(QPoint p) {
  const QPoint from = points_.back();
  controller_.PaintNow([&](DrawingRenderer& r) { r.PaintStrokeSegment(tool_, Colour(), from, p); });
  points_.push_back(p);
  // At 201 points the piece is recorded. Finish empties the list and p is pushed again, so the
  // next piece starts where this one ended and the two join.
  if (points_.size() > kStrokePiecePoints) {
    Finish();
    points_.push_back(p);
  }
}

// A press with no moves is still recorded, as one point with a rectangle of no size.
void StrokeTool::Release(QPoint) { Finish(); }

void StrokeTool::Cancel(bool) {
  // No record is made: the segments drawn so far go with a repaint.
  points_.clear();
  controller_.Repaint(true);
}

void StrokeTool::Finish() {
  if (points_.empty()) return;
  // The record's rectangle is the bounding box of the points; unlike a shape, it is always
  // normalised.
  int left = points_[0].x(), top = points_[0].y(), right = left, bottom = top;
  for (const QPoint& q : points_) {
    left = std::min(left, q.x());
    top = std::min(top, q.y());
    right = std::max(right, q.x());
    bottom = std::max(bottom, q.y());
  }
  DrawRecord record;
  record.kind = static_cast<uint16_t>(tool_);
  record.x1 = left;
  record.y1 = top;
  record.x2 = right;
  record.y2 = bottom;
  record.pen = Colour();
  record.fill = controller_.FillColor();
  record.SetStrokePoints(points_);
  points_.clear();
  controller_.Page()->AddOwnRecord(std::move(record));
}

// ---- erase --------------------------------------------------------------------

void EraseTool::Release(QPoint p) {
  drawing::PageDrawing& page = *controller_.Page();
  EraseBand(controller_, tool_, start_, current_);
  // A click takes the object under the point and a drag takes what the normalised band meets. The
  // view is repainted only when DeleteSelected reports a deletion.
  if (start_ == current_) page.AddToSelection(page.FindObjectAt(p.x(), p.y()));
  else page.SelectInRect(drawing::Normalised(start_.x(), start_.y(), current_.x(), current_.y()));
  if (page.DeleteSelected()) controller_.Repaint(true);
}

}  // namespace annotation
