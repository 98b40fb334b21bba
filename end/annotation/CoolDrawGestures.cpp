// CCoolDraw, the tools' mouse gestures: press, moves and release of each tool
// (bands, strokes, moving and resizing the selection), a cancelled gesture, and
// the pointer mark.
#include <algorithm>

#include "annotation/CoolDraw.h"
#include "annotation/Palette.h"
#include "controls/AnnotationTextBox.h"
#include "platform/CaptureLoop.h"
#include "platform/SurfaceWindow.h"

using platform::DC;

namespace {
// A stroke being drawn is made into a record, and sent, each time it passes this
// many points; the next piece starts at its last point.
constexpr size_t kStrokePiecePoints = 200;
}  // namespace

// Text still open in the edit box is committed and the box hidden before the tool changes.
void CCoolDraw::SetTool(int tool) {
  CommitText();
  tool_ = tool;
}

uint32_t CCoolDraw::StrokeColor() const {
  // A highlighter given a black pen draws in kHighlightYellow instead. Only the low 24 bits are
  // tested: 0x00000000 becomes yellow, while 0x000000FF keeps its own colour.
  if (tool_ == kDrawHighlighter && (penColor_ & 0x00FFFFFF) == 0) return kHighlightYellow;
  return penColor_;
}

// Showing places the mark at a fixed client spot converted to page units and sets fill to 1.
// Hiding sets fill to 0, repaints the area and tells the others to delete it.
void CCoolDraw::TogglePointer(DC* dc) {
  if (!IsPointerShown()) {
    ownPointer_.fill = 1;
    const QPoint p = ToPage(kPointerShownAt, kPointerShownAt);
    ownPointer_.x1 = p.x();
    ownPointer_.y1 = p.y();
    // The far corner lies kPointerSize page units from the first, and FindObjectAt hit-tests this
    // rectangle.
    ownPointer_.x2 = ShiftCoordinate(p.x(), kPointerSize);
    ownPointer_.y2 = ShiftCoordinate(p.y(), kPointerSize);
    // Without an icon the mark is set locally but neither painted nor announced.
    if (hasPointerIcon_) {
      if (dc) dc->DrawIcon(p.x(), p.y(), pointerIcon_);
      SendRecord(kAddObject, ownPointer_);
    }
    return;
  }
  ownPointer_.fill = 0;
  // Hiding also drops the mark from the selection, so no frame is drawn for it afterwards.
  Unselect(&ownPointer_);
  if (view_) {
    const QPoint a = ToClient(ownPointer_.x1, ownPointer_.y1);
    const QPoint b = ToClient(ownPointer_.x2, ownPointer_.y2);
    // The icon keeps its native size at every zoom: clear that area too.
    QRect area = QRect(a, b).normalized().united(QRect(a, pointerIcon_.image.size()));
    view_->InvalidateRect(area, true);
  }
  SendDelete({{ownPointer_.owner, ownPointer_.id}});
}

void CCoolDraw::OnLButtonDown(DC* dc, int x, int y) {
  if (tool_ == kDrawNone) return;
  gestureDc_ = dc;
  const QPoint p = ToPage(x, y);
  // A press with any tool other than select ends the selection. Its frames are drawn once more to
  // XOR them away before the list is cleared.
  if (tool_ != kDrawSelect && !selection_.empty()) {
    if (dc) DrawSelectionFrames(dc);
    ClearSelection();
  }
  // While the edit box is visible, a press only commits the text and starts no gesture.
  if (edit_ && edit_->isVisible()) {
    CommitText();
    gestureDc_ = nullptr;
    return;
  }
  if (tool_ == kDrawText) {
    // The new text box opens kNewTextRaise page units above the press point.
    const QPoint corner(p.x(), p.y() - kNewTextRaise);
    OpenTextBoxAt(corner);
    start_ = current_ = corner;
    gestureDc_ = nullptr;
    return;
  }
  start_ = current_ = p;
  handle_ = kNoHandle;
  points_.clear();  // points of a cancelled stroke are not carried into this one
  dragOrigin_.clear();
  // A press inside an already selected object keeps the whole selection for a drag. Otherwise the
  // selection is replaced by the topmost object under the point, or by nothing if there is none.
  if (tool_ == kDrawSelect) {
    const bool inside = std::any_of(selection_.begin(), selection_.end(),
                                    [&](const DrawRecord* r) { return TestRect(*r).Contains(p.x(), p.y()); });
    if (!inside) {
      if (dc && !selection_.empty()) DrawSelectionFrames(dc);
      ClearSelection();
      if (DrawRecord* found = FindObjectAt(p.x(), p.y())) {
        AddToSelection(found);
        SendSelection(1);
        if (dc) DrawFrames(dc, found->kind, TestRect(*found), kNoFrame);
      }
    }
    // A resize handle is looked for only when exactly one object with handles is selected.
    // Otherwise handle_ stays kNoHandle and the drag moves everything selected.
    if (selection_.size() == 1 && HasHandles(*selection_[0])) handle_ = HandleAt(*selection_[0], p);
    // The corners before the drag are kept so CancelGesture can put the objects back.
    for (DrawRecord* r : selection_) dragOrigin_.push_back({r, {r->x1, r->y1, r->x2, r->y2}});
  } else if (tool_ != kDrawErase) {
    ClearSelection();
  }
  if (tool_ == kDrawPencil || tool_ == kDrawHighlighter) {
    // MoveTo sets the position from which DrawStrokeSegment's first LineTo starts.
    if (dc) dc->MoveTo(p.x(), p.y());
    points_.push_back(p);
  }
  if (!view_) {
    gestureDc_ = nullptr;
    return;
  }
  // The lambdas and the code after the capture check this weak pointer, so nothing touches the
  // layer if it was destroyed while the capture ran.
  const std::weak_ptr<bool> alive = alive_;
  const platform::CaptureEnd end = platform::TrackMouseCapture(
      view_, [this, alive](QPoint m) { if (!alive.expired()) OnMouseMove(m.x(), m.y()); },
      [this, alive](QPoint m) { if (!alive.expired()) OnLButtonUp(m.x(), m.y()); });
  if (alive.expired()) return;  // the layer went away during the gesture
  // A capture that ended any way other than a release undoes the gesture. captureLost is true only
  // for kLost.
  if (end != platform::CaptureEnd::kReleased) CancelGesture(end == platform::CaptureEnd::kLost);
  gestureDc_ = nullptr;
  // Clearing dragOrigin_ here stops a later CancelGesture from restoring a drag that has already
  // finished.
  dragOrigin_.clear();
}

void CCoolDraw::CancelGesture(bool captureLost) {
  DC* dc = gestureDc_;
  // For select, moved or resized objects return to their saved corners. For strokes, the points
  // are dropped. For other tools, the rubber band is XORed away.
  if (tool_ == kDrawSelect && !dragOrigin_.empty()) {
    // A move or resize that did not end by a release is undone, so that this page
    // stays what the others have.
    bool moved = false;
    for (const auto& [record, corners] : dragOrigin_) {
      // Records that are no longer selected are skipped. OnDrawMessage unselects a record before
      // replacing it, so its saved pointer may no longer be valid.
      if (!IsSelected(record)) continue;
      moved = moved || record->x1 != corners[0] || record->y1 != corners[1] || record->x2 != corners[2] ||
              record->y2 != corners[3];
      record->x1 = corners[0];
      record->y1 = corners[1];
      record->x2 = corners[2];
      record->y2 = corners[3];
    }
    // A lost capture repaints even when nothing moved, because XOR frames drawn on screen may be
    // left behind.
    if (moved || captureLost) InvalidateView(true);
  } else if (tool_ == kDrawPencil || tool_ == kDrawHighlighter) {
    // No record is made: the segments drawn so far go with a repaint.
    points_.clear();
    InvalidateView(true);
  } else if (current_ != start_ && dc) {
    // Drawing the band again at current_ removes it under XOR. A band with no extent was never
    // visible, so it is skipped.
    DrawBandFigure(dc, tool_, current_);
    if (captureLost) InvalidateView(true);
  }
}

void CCoolDraw::OnMouseMove(int x, int y) {
  if (view_) {
    // The pointer is clamped to the view, so a drag outside it keeps going along the edge.
    x = std::clamp(x, 0, view_->width());
    y = std::clamp(y, 0, view_->height());
  }
  const QPoint p = ToPage(x, y);
  DC* dc = gestureDc_;
  // When objects are selected, every move drags them; only the select tool can reach here with a
  // selection.
  if (!selection_.empty()) {
    DragSelection(p, dc);
    return;
  }
  if (tool_ == kDrawPencil || tool_ == kDrawHighlighter) {
    // During a stroke, start_ and current_ grow into the stroke's bounding box. For example, start
    // (5,5) and a move to (3,9) give start_ (3,5) and current_ at least (5,9).
    start_ = QPoint(std::min(start_.x(), p.x()), std::min(start_.y(), p.y()));
    current_ = QPoint(std::max(current_.x(), p.x()), std::max(current_.y(), p.y()));
    if (dc) DrawStrokeSegment(dc, p);
    points_.push_back(p);
    // At 201 points the stroke so far is made into a record and sent. The next piece restarts at p
    // so the pieces join up.
    if (points_.size() > kStrokePiecePoints) {
      FinishStroke();
      start_ = current_ = p;
      points_.push_back(p);
    }
    return;
  }
  // The old band is XORed away and the new one drawn, and current_ becomes the band's far corner.
  if (dc) DrawBand(dc, tool_, current_, p);
  current_ = p;
}

void CCoolDraw::DragSelection(QPoint p, DC* dc) {
  // The delta is measured from the last accepted point, current_, not from the press point.
  const int dx = p.x() - current_.x();
  const int dy = p.y() - current_.y();
  bool movedWhole = false;
  for (DrawRecord* r : selection_) {
    const PageRect before = TestRect(*r);
    // Strokes cannot be resized, so they always move whole, as every object does when no handle
    // was hit.
    if (r->IsStroke() || handle_ == kNoHandle) {
      r->x1 = ShiftCoordinate(r->x1, dx);
      r->y1 = ShiftCoordinate(r->y1, dy);
      r->x2 = ShiftCoordinate(r->x2, dx);
      r->y2 = ShiftCoordinate(r->y2, dy);
      // Passing the old and the new rectangle erases the old frame and draws the new one in a
      // single XOR call.
      if (dc) DrawFrames(dc, r->kind, before, TestRect(*r));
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
    // After a refusal current_ stays put, so the next delta includes this step. With x1=10 and
    // x2=20, a handle dragged by -10 is refused, then dragged by -11 gives x2=9.
    if (x1 == x2 || y1 == y2) continue;  // refused: no width or no height
    r->x1 = x1, r->y1 = y1, r->x2 = x2, r->y2 = y2;
    if (dc) DrawFrames(dc, r->kind, before, TestRect(*r));
    current_ = p;
  }
  if (movedWhole) current_ = p;
}

void CCoolDraw::OnLButtonUp(int x, int y) {
  // Release is ignored for tools outside the select-to-erase range and for the pointer tool.
  if (tool_ < kDrawSelect || tool_ > kDrawErase || tool_ == kDrawPointer) return;
  QPoint p = ToPage(x, y);
  // Negative page coordinates are clamped to 0.
  p = QPoint(std::max(0, p.x()), std::max(0, p.y()));
  DC* dc = gestureDc_;
  if (tool_ == kDrawPencil || tool_ == kDrawHighlighter) {
    FinishStroke();
    return;
  }
  if (tool_ == kDrawErase) {
    if (dc) DrawBandFigure(dc, tool_, current_);
    // A click with no drag picks the single topmost object under the point, and a drag picks
    // everything the band meets. AddToSelection ignores a null result, and what is picked is
    // deleted at once.
    if (start_ == current_) AddToSelection(FindObjectAt(p.x(), p.y()));
    else SelectInRect(Normalised(start_.x(), start_.y(), current_.x(), current_.y()));
    DeleteSelected();
    return;
  }
  if (start_ != current_) {
    // A finished move or resize is sent to the others as a change of each selected record, and the
    // saved corners are dropped so nothing restores them.
    if (tool_ == kDrawSelect && !selection_.empty()) {
      InvalidateView(true);
      for (DrawRecord* r : selection_) SendRecord(kChangeObject, *r);
      dragOrigin_.clear();
    } else if (tool_ == kDrawSelect) {
      if (dc) DrawBandFigure(dc, tool_, current_);
      SelectInRect(Normalised(start_.x(), start_.y(), current_.x(), current_.y()));
      if (dc) DrawSelectionFrames(dc);
    } else if (tool_ >= kDrawLine && tool_ <= kDrawNote && tool_ != kDrawText) {
      if (dc) DrawBandFigure(dc, tool_, current_);
      auto record = NewOwnRecord(static_cast<uint16_t>(tool_), start_, current_, penColor_);
      DrawRecord* made = record.get();
      objects_.push_back(std::move(record));
      SendRecord(kAddObject, *made);
      if (dc) DrawObject(dc, *made);
      if (tool_ != kDrawLine) {
        AddToSelection(made);
        if (dc) DrawFrames(dc, made->kind, TestRect(*made), kNoFrame);
        SendSelection(1);
      }
    }
    return;
  }
  // A click without a drag on a figure that holds a text area opens that text for editing.
  if (tool_ == kDrawSelect || (tool_ >= kDrawLine && tool_ <= kDrawNote && tool_ != kDrawText)) {
    PageRect rect;
    if (DrawRecord* found = TextRectAt(p.x(), p.y(), &rect)) OpenEditBox(found, rect, penColor_);
  }
}

void CCoolDraw::FinishStroke() {
  // The record's corners are the bounding box of its points. For example, points (5,9) and (3,12)
  // give (3,9) to (5,12).
  if (points_.empty()) return;
  int left = points_[0].x(), top = points_[0].y(), right = left, bottom = top;
  for (const QPoint& q : points_) {
    left = std::min(left, q.x());
    top = std::min(top, q.y());
    right = std::max(right, q.x());
    bottom = std::max(bottom, q.y());
  }
  auto record = NewOwnRecord(static_cast<uint16_t>(tool_), QPoint(left, top), QPoint(right, bottom),
                             StrokeColor());
  record->SetStrokePoints(points_);
  points_.clear();
  objects_.push_back(std::move(record));
  SendRecord(kAddObject, *objects_.back());
}
