// CCoolDraw, hit testing and selection: which object a point or a rectangle
// picks, the selection list, deleting and recolouring what is selected.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "annotation/CoolDraw.h"

bool CCoolDraw::IsSelected(const DrawRecord* record) const {
  return std::find(selection_.begin(), selection_.end(), record) != selection_.end();
}

void CCoolDraw::AddToSelection(DrawRecord* record) {
  // A null record or one already in the list is ignored, so the list never holds duplicates.
  if (record && !IsSelected(record)) selection_.push_back(record);
}

void CCoolDraw::Unselect(const DrawRecord* record) {
  // Removes every occurrence of the record, and does nothing if it is absent.
  selection_.erase(std::remove(selection_.begin(), selection_.end(), record), selection_.end());
}

void CCoolDraw::ClearSelection() {
  if (selection_.empty()) return;
  // The others are told the selection is cleared only when something was actually selected.
  SendSelection(0);
  selection_.clear();
}

DrawRecord* CCoolDraw::FindObjectAt(int px, int py) {
  // The own pointer mark is tested first over a half-open rectangle. Objects are then tested
  // newest first, skipping pointer marks and locked records.
  if (IsPointerShown() && px >= ownPointer_.x1 && px < ownPointer_.x2 && py >= ownPointer_.y1 &&
      py < ownPointer_.y2)
    return &ownPointer_;
  for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
    DrawRecord& r = **it;
    if (r.kind != kDrawPointer && !r.Locked() && ::HitTest(r, px, py)) return &r;
  }
  return nullptr;
}

void CCoolDraw::SelectInRect(const PageRect& rect) {
  for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
    DrawRecord& r = **it;
    if (r.kind == kDrawPointer || r.Locked() || !Intersects(TestRect(r), rect)) continue;
    // A stroke must pass the StrokeMeets test as well as the bounding-box test; other kinds need
    // only the boxes to intersect.
    if (!r.IsStroke() || StrokeMeets(r, rect)) AddToSelection(&r);
  }
  if (!selection_.empty()) SendSelection(1);
}

DrawRecord* CCoolDraw::TextRectAt(int px, int py, PageRect* rect) {
  DrawRecord* found = FindObjectAt(px, py);
  // Only the kinds from rectangle to note can hold an edited text; anything else returns nullptr
  // and leaves rect unchanged.
  if (!found || found->kind < kDrawRectangle || found->kind > kDrawNote) return nullptr;
  EditTextArea(*found, rect);
  return found;
}

bool CCoolDraw::HasHandles(const DrawRecord& record) const {
  return !record.IsStroke() && record.kind != kDrawPointer;
}

CCoolDraw::Handle CCoolDraw::HandleAt(const DrawRecord& r, QPoint p) {
  // Where the handles of a small figure overlap, the first in this order wins.
  const std::array<std::pair<Handle, QPoint>, 4> handles = {{{kHandleX2Y2, QPoint(r.x2, r.y2)},
                                                             {kHandleX1Y1, QPoint(r.x1, r.y1)},
                                                             {kHandleX2Y1, QPoint(r.x2, r.y1)},
                                                             {kHandleX1Y2, QPoint(r.x1, r.y2)}}};
  for (const auto& [handle, corner] : handles) {
    // The differences are computed in 64 bits so that extreme coordinates cannot overflow.
    if (std::llabs(int64_t{p.x()} - corner.x()) < kHandleReach &&
        std::llabs(int64_t{p.y()} - corner.y()) < kHandleReach)
      return handle;
  }
  return kNoHandle;
}

void CCoolDraw::DeleteSelected() {
  if (selection_.empty()) return;
  // The others are told first, and the list is copied and emptied before any record is removed, so
  // the selection never points at freed records.
  SendDelete(SelectionRefs());
  const std::vector<DrawRecord*> doomed = selection_;
  selection_.clear();
  for (DrawRecord* r : doomed) {
    // The others delete the pointer mark: hide it here too.
    if (r == &ownPointer_) ownPointer_.fill = 0;
    else RemoveRecord(r);
  }
  InvalidateView(true);
}

void CCoolDraw::SetPenColor(uint32_t color) {
  penColor_ = color;
  RecolourSelection(&DrawRecord::pen, color);
}

void CCoolDraw::SetFillColor(uint32_t color) {
  fillColor_ = color;
  RecolourSelection(&DrawRecord::fill, color);
}

void CCoolDraw::RecolourSelection(uint32_t DrawRecord::*colour, uint32_t value) {
  // Pointer marks keep their colours. Each recoloured record is sent as a change, and the view is
  // repainted once at the end.
  for (DrawRecord* r : selection_) {
    if (r->kind == kDrawPointer) continue;
    r->*colour = value;
    SendRecord(kChangeObject, *r);
  }
  if (view_ && !selection_.empty()) InvalidateView(true);
}
