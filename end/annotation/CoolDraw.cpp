#include "annotation/CoolDraw.h"

#include <QIODevice>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "annotation/Palette.h"
#include "controls/CoolEdit.h"
#include "folio.h"
#include "platform/CaptureLoop.h"
#include "platform/SurfaceWindow.h"
#include "platform/Trace.h"

using platform::Brush;
using platform::DC;
using platform::Pen;

namespace {

constexpr int kEditBoxId = 234;

// Corners move by mouse deltas; records from peers may sit at the ends of the
// range, where the sum wraps as the 32-bit field would.
int32_t Shift(int32_t value, int delta) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
}

int ToInt(double value) {
  return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

platform::Icon MakePointerIcon() {
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QPointF arrow[] = {{2, 2}, {2, 26}, {8.5, 20}, {13, 30}, {17.5, 28}, {13, 18.5}, {22, 18.5}};
  painter.setPen(QPen(Qt::black, 1.5));
  painter.setBrush(QColor(255, 32, 32));
  painter.drawPolygon(arrow, 7);
  return platform::Icon{image};
}

}  // namespace

const platform::Icon& DefaultPointerIcon() {
  static const platform::Icon icon = MakePointerIcon();
  return icon;
}

CCoolDraw::CCoolDraw() : penColor_(kDefaultPenColor), fillColor_(kDefaultFillColor) {
  textFont_ = platform::Font::Point("宋体", 320);
  ownPointer_.kind = kDrawPointer;
  ownPointer_.x1 = 100;
  ownPointer_.y1 = 100;
  ownPointer_.x2 = 132;
  ownPointer_.y2 = 132;
  ownPointer_.pen = 0;
  ownPointer_.fill = 0;
  ownPointer_.owner = 0;
  ownPointer_.id = NextId();
}

CCoolDraw::~CCoolDraw() {
  *alive_ = false;
  alive_.reset();
  // The box is a child of the view; it goes with the layer when the view stays.
  delete edit_.data();
}

CCoolEdit* CCoolDraw::EditBox() const { return edit_.data(); }

void CCoolDraw::Init(platform::SurfaceWindow* view, int pageIndex, const platform::Icon* pointerIcon) {
  if (!edit_ && view) {
    edit_ = new CCoolEdit(view);
    edit_->setProperty("controlId", kEditBoxId);
    edit_->hide();
    edit_->MoveWindow(QRect());
    edit_->SetEditFont(EditFont());
    edit_->SetEditedRecord(nullptr);
  }
  if (pointerIcon) {
    pointerIcon_ = *pointerIcon;
    hasPointerIcon_ = true;
    pointerHandle_ = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&pointerIcon_));
    ownPointer_.pen = pointerHandle_;
  }
  view_ = view;
  pageIndex_ = pageIndex & 0xFFFF;
}

void CCoolDraw::SetOwner(int userId, int viewNumber) {
  userId_ = userId & 0xFFFF;
  viewNumber_ = viewNumber & 0xFFFF;
  ownPointer_.owner = static_cast<uint32_t>(userId_);
}

platform::Font CCoolDraw::EditFont() const {
  return platform::Font::Point("宋体", static_cast<int>(320 * zoom_));
}

void CCoolDraw::SetTransform(int scrollX, int scrollY, float zoom) {
  scrollX_ = scrollX;
  scrollY_ = scrollY;
  zoom_ = zoom == 0.0f ? 0.01f : zoom;
  if (edit_) edit_->SetEditFont(EditFont());
}

QPoint CCoolDraw::ToPage(int x, int y) const {
  return QPoint(ToInt(static_cast<float>(x + scrollX_) / zoom_), ToInt(static_cast<float>(y + scrollY_) / zoom_));
}

QPoint CCoolDraw::ToClient(int px, int py) const {
  return QPoint(ToInt(static_cast<double>(px) * zoom_ - scrollX_), ToInt(static_cast<double>(py) * zoom_ - scrollY_));
}

uint32_t CCoolDraw::NextId() {
  const int value = idCounter_;
  idCounter_ = idCounter_ == INT_MAX ? 0 : idCounter_ + 1;
  return static_cast<uint32_t>(value);
}

// ---- Messages ---------------------------------------------------------------

void CCoolDraw::Send(const std::vector<uint8_t>& message) {
  if (!sender_ || message.empty()) return;
  sender_(FOLIO_TARGET_ALL, FOLIO_KIND_ACTION, message.data(), static_cast<int>(message.size()));
}

void CCoolDraw::SendRecord(uint16_t type, const DrawRecord& record) {
  const std::vector<uint8_t> message =
      BuildRecordMessage(type, static_cast<uint16_t>(viewNumber_), static_cast<uint16_t>(userId_),
                         static_cast<uint16_t>(pageIndex_), record);
  if (message.empty()) {
    platform::Trace("draw record too long to send:%d\n", static_cast<int>(record.Size()));
    return;
  }
  Send(message);
}

void CCoolDraw::SendSelection(uint32_t flag) {
  std::vector<ObjectRef> refs;
  for (auto it = selection_.rbegin(); it != selection_.rend(); ++it) refs.emplace_back((*it)->owner, (*it)->id);
  Send(BuildSelectMessage(static_cast<uint16_t>(viewNumber_), static_cast<uint16_t>(userId_),
                          static_cast<uint16_t>(pageIndex_), flag, refs));
}

// ---- Selection and records --------------------------------------------------

bool CCoolDraw::IsSelected(const DrawRecord* record) const {
  return std::find(selection_.begin(), selection_.end(), record) != selection_.end();
}

void CCoolDraw::AddToSelection(DrawRecord* record) {
  if (record && !IsSelected(record)) selection_.push_back(record);
}

void CCoolDraw::Unselect(const DrawRecord* record) {
  selection_.erase(std::remove(selection_.begin(), selection_.end(), record), selection_.end());
}

void CCoolDraw::RemoveRecord(const DrawRecord* record) {
  Unselect(record);
  if (edit_ && edit_->EditedRecord() == record) DropEdit();
  objects_.remove_if([record](const std::unique_ptr<DrawRecord>& r) { return r.get() == record; });
}

void CCoolDraw::ClearSelection() {
  if (selection_.empty()) return;
  SendSelection(0);
  selection_.clear();
}

void CCoolDraw::RemoveAll() {
  if (edit_ && edit_->EditedRecord()) DropEdit();
  objects_.clear();
  selection_.clear();
}

void CCoolDraw::InvalidateView(bool erase) {
  if (view_) view_->Invalidate(erase);
}

DrawRecord* CCoolDraw::FindObjectAt(int px, int py) {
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
    if (!r.IsStroke() || StrokeMeets(r, rect)) AddToSelection(&r);
  }
  if (!selection_.empty()) SendSelection(1);
}

DrawRecord* CCoolDraw::TextRectAt(int px, int py, PageRect* rect) {
  DrawRecord* found = FindObjectAt(px, py);
  if (!found || found->kind < kDrawRectangle || found->kind > kDrawPostil) return nullptr;
  EditTextArea(*found, rect);
  return found;
}

bool CCoolDraw::HasHandles(const DrawRecord& record) const {
  return !record.IsStroke() && record.kind != kDrawPointer;
}

void CCoolDraw::DeleteSelected() {
  if (selection_.empty()) return;
  std::vector<ObjectRef> refs;
  for (auto it = selection_.rbegin(); it != selection_.rend(); ++it) refs.emplace_back((*it)->owner, (*it)->id);
  Send(BuildDeleteMessage(static_cast<uint16_t>(viewNumber_), static_cast<uint16_t>(userId_),
                          static_cast<uint16_t>(pageIndex_), refs));
  const std::vector<DrawRecord*> doomed = selection_;
  selection_.clear();
  for (DrawRecord* r : doomed) {
    // The others delete the pointer mark: hide it here too.
    if (r == &ownPointer_) ownPointer_.fill = 0;
    else RemoveRecord(r);
  }
  InvalidateView(true);
}

// ---- Colours and tools ------------------------------------------------------

void CCoolDraw::SetPenColor(uint32_t color) {
  penColor_ = color;
  RecolourSelection(&DrawRecord::pen, color);
}

void CCoolDraw::SetFillColor(uint32_t color) {
  fillColor_ = color;
  RecolourSelection(&DrawRecord::fill, color);
}

void CCoolDraw::RecolourSelection(uint32_t DrawRecord::*colour, uint32_t value) {
  for (DrawRecord* r : selection_) {
    if (r->kind == kDrawPointer) continue;
    r->*colour = value;
    SendRecord(kChangeObject, *r);
  }
  if (view_ && !selection_.empty()) InvalidateView(true);
}

void CCoolDraw::SetTool(int tool) {
  CommitText();
  tool_ = tool;
}

uint32_t CCoolDraw::StrokeColor() const {
  if (tool_ == kDrawFluorePen && (penColor_ & 0x00FFFFFF) == 0) return kHighlightYellow;
  return penColor_;
}

void CCoolDraw::TogglePointer(DC* dc) {
  if (!IsPointerShown()) {
    ownPointer_.fill = 1;
    const QPoint p = ToPage(100, 100);
    ownPointer_.x1 = p.x();
    ownPointer_.y1 = p.y();
    ownPointer_.x2 = Shift(p.x(), 32);
    ownPointer_.y2 = Shift(p.y(), 32);
    if (hasPointerIcon_) {
      if (dc) dc->DrawIcon(p.x(), p.y(), pointerIcon_);
      SendRecord(kAddObject, ownPointer_);
    }
    return;
  }
  ownPointer_.fill = 0;
  Unselect(&ownPointer_);
  if (view_) {
    const QPoint a = ToClient(ownPointer_.x1, ownPointer_.y1);
    const QPoint b = ToClient(ownPointer_.x2, ownPointer_.y2);
    // The icon keeps its native size at every zoom: clear that area too.
    QRect area = QRect(a, b).normalized().united(QRect(a, pointerIcon_.image.size()));
    view_->InvalidateRect(area, true);
  }
  Send(BuildDeleteMessage(static_cast<uint16_t>(viewNumber_), static_cast<uint16_t>(userId_),
                          static_cast<uint16_t>(pageIndex_), {{ownPointer_.owner, ownPointer_.id}}));
}

// ---- Text editing -----------------------------------------------------------

void CCoolDraw::OpenEditBox(DrawRecord* record, const PageRect& rect, uint32_t textColor) {
  if (!edit_) return;
  if (record && !record->tail.empty()) {
    edit_->SetText(record->Text());
    record->tail[0] = 0;  // not painted under the box while edited
  } else {
    edit_->SetText(std::string());
  }
  edit_->SetTextColor(textColor);
  edit_->SetEditedRecord(record);
  const QPoint a = ToClient(rect.left, rect.top);
  const QPoint b = ToClient(rect.right, rect.bottom);
  edit_->MoveWindow(QRect(a.x(), a.y(), b.x() - a.x(), b.y() - a.y()));
  edit_->show();
  edit_->setFocus();
}

void CCoolDraw::HideEditBox() {
  const QRect area = edit_->WindowRect();
  edit_->SetEditedRecord(nullptr);
  edit_->SetText(std::string());
  edit_->hide();
  // What lay under the box, a new or changed text among it, is painted again.
  if (view_) view_->InvalidateRect(area, true);
}

void CCoolDraw::DropEdit() {
  if (!edit_) return;
  HideEditBox();
}

void CCoolDraw::CommitText() {
  if (!edit_ || !edit_->isVisible()) return;
  const std::string text = CutUtf8(edit_->GetText(), kMaxTextBytes);
  DrawRecord* edited = edit_->EditedRecord();
  if (edited) {
    auto it = std::find_if(objects_.begin(), objects_.end(),
                           [edited](const std::unique_ptr<DrawRecord>& r) { return r.get() == edited; });
    if (it != objects_.end()) {
      auto changed = std::make_unique<DrawRecord>(*edited);
      changed->SetText(text);
      const bool wasSelected = IsSelected(edited);
      Unselect(edited);
      *it = std::move(changed);
      SendRecord(kChangeObject, **it);
      if (wasSelected) InvalidateView(true);  // its frame left the selection
    }
  } else if (!text.empty()) {
    const QRect box = edit_->WindowRect();
    const QPoint a = ToPage(box.left() + 1, box.top() + 1);
    const QPoint b = ToPage(box.left() + box.width() - 1, box.top() + box.height() - 1);
    auto record = NewOwnRecord(kDrawText, a, b, penColor_);
    record->SetText(text);
    objects_.push_back(std::move(record));
    SendRecord(kAddObject, *objects_.back());
  }
  HideEditBox();
}

// ---- Gestures ---------------------------------------------------------------

void CCoolDraw::OnLButtonDown(DC* dc, int x, int y) {
  if (tool_ == kDrawNone) return;
  gestureDc_ = dc;
  const QPoint p = ToPage(x, y);
  if (tool_ != kDrawSelect && !selection_.empty()) {
    if (dc) DrawSelectionFrames(dc);
    ClearSelection();
  }
  if (edit_ && edit_->isVisible()) {
    CommitText();
    gestureDc_ = nullptr;
    return;
  }
  if (tool_ == kDrawText) {
    PageRect rect{p.x(), p.y() - 8, p.x() + 100, p.y() + 52};
    if (DrawRecord* found = TextRectAt(p.x(), p.y() - 8, &rect)) OpenEditBox(found, rect, found->pen);
    else OpenEditBox(nullptr, rect, penColor_);
    start_ = current_ = QPoint(p.x(), p.y() - 8);
    gestureDc_ = nullptr;
    return;
  }
  start_ = current_ = p;
  handle_ = 0;
  points_.clear();  // points of a cancelled stroke are not carried into this one
  dragOrigin_.clear();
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
    if (selection_.size() == 1 && HasHandles(*selection_[0])) {
      const DrawRecord& r = *selection_[0];
      const std::array<std::pair<int, QPoint>, 4> handles = {
          {{3, QPoint(r.x2, r.y2)}, {1, QPoint(r.x1, r.y1)}, {2, QPoint(r.x2, r.y1)}, {4, QPoint(r.x1, r.y2)}}};
      for (const auto& [number, h] : handles) {
        if (std::llabs(int64_t{p.x()} - h.x()) < 8 && std::llabs(int64_t{p.y()} - h.y()) < 8) {
          handle_ = number;
          break;
        }
      }
    }
    for (DrawRecord* r : selection_) dragOrigin_.push_back({r, {r->x1, r->y1, r->x2, r->y2}});
  } else if (tool_ != kDrawErase) {
    ClearSelection();
  }
  if (tool_ == kDrawPencil || tool_ == kDrawFluorePen) {
    if (dc) dc->MoveTo(p.x(), p.y());
    points_.push_back(p);
  }
  if (!view_) {
    gestureDc_ = nullptr;
    return;
  }
  const std::weak_ptr<bool> alive = alive_;
  const platform::CaptureEnd end = platform::TrackMouseCapture(
      view_, [this, alive](QPoint m) { if (!alive.expired()) OnMouseMove(m.x(), m.y()); },
      [this, alive](QPoint m) { if (!alive.expired()) OnLButtonUp(m.x(), m.y()); });
  if (alive.expired()) return;  // the layer went away during the gesture
  if (end != platform::CaptureEnd::kReleased) CancelGesture(end == platform::CaptureEnd::kLost);
  gestureDc_ = nullptr;
  dragOrigin_.clear();
}

void CCoolDraw::CancelGesture(bool captureLost) {
  DC* dc = gestureDc_;
  if (tool_ == kDrawSelect && !dragOrigin_.empty()) {
    // A move or resize that did not end by a release is undone, so that this page
    // stays what the others have.
    bool moved = false;
    for (const auto& [record, corners] : dragOrigin_) {
      if (!IsSelected(record)) continue;
      moved = moved || record->x1 != corners[0] || record->y1 != corners[1] || record->x2 != corners[2] ||
              record->y2 != corners[3];
      record->x1 = corners[0];
      record->y1 = corners[1];
      record->x2 = corners[2];
      record->y2 = corners[3];
    }
    if (moved || captureLost) InvalidateView(true);
  } else if (tool_ == kDrawPencil || tool_ == kDrawFluorePen) {
    // No record is made: the segments drawn so far go with a repaint.
    points_.clear();
    InvalidateView(true);
  } else if (current_ != start_ && dc) {
    DrawBandFigure(dc, tool_, current_);
    if (captureLost) InvalidateView(true);
  }
}

void CCoolDraw::OnMouseMove(int x, int y) {
  if (view_) {
    x = std::clamp(x, 0, view_->width());
    y = std::clamp(y, 0, view_->height());
  }
  const QPoint p = ToPage(x, y);
  const int dx = p.x() - current_.x();
  const int dy = p.y() - current_.y();
  DC* dc = gestureDc_;
  if (!selection_.empty()) {
    bool movedWhole = false;
    for (DrawRecord* r : selection_) {
      const PageRect before = TestRect(*r);
      if (r->IsStroke() || handle_ == 0) {
        r->x1 = Shift(r->x1, dx);
        r->y1 = Shift(r->y1, dy);
        r->x2 = Shift(r->x2, dx);
        r->y2 = Shift(r->y2, dy);
        if (dc) DrawFrames(dc, r->kind, before, TestRect(*r));
        movedWhole = true;
        continue;
      }
      int32_t x1 = r->x1, y1 = r->y1, x2 = r->x2, y2 = r->y2;
      switch (handle_) {
        case 1: x1 = Shift(x1, dx), y1 = Shift(y1, dy); break;
        case 2: x2 = Shift(x2, dx), y1 = Shift(y1, dy); break;
        case 3: x2 = Shift(x2, dx), y2 = Shift(y2, dy); break;
        case 4: x1 = Shift(x1, dx), y2 = Shift(y2, dy); break;
        default: break;
      }
      if (x1 == x2 || y1 == y2) continue;  // refused: no width or no height
      r->x1 = x1, r->y1 = y1, r->x2 = x2, r->y2 = y2;
      if (dc) DrawFrames(dc, r->kind, before, TestRect(*r));
      current_ = p;
    }
    if (movedWhole) current_ = p;
    return;
  }
  if (tool_ == kDrawPencil || tool_ == kDrawFluorePen) {
    start_ = QPoint(std::min(start_.x(), p.x()), std::min(start_.y(), p.y()));
    current_ = QPoint(std::max(current_.x(), p.x()), std::max(current_.y(), p.y()));
    if (dc) DrawStrokeSegment(dc, p);
    points_.push_back(p);
    if (points_.size() > 200) {
      FinishStroke();
      start_ = current_ = p;
      points_.push_back(p);
    }
    return;
  }
  if (dc) DrawBand(dc, tool_, current_, p);
  current_ = p;
}

void CCoolDraw::OnLButtonUp(int x, int y) {
  if (tool_ < kDrawSelect || tool_ > kDrawErase || tool_ == kDrawPointer) return;
  QPoint p = ToPage(x, y);
  p = QPoint(std::max(0, p.x()), std::max(0, p.y()));
  DC* dc = gestureDc_;
  if (tool_ == kDrawPencil || tool_ == kDrawFluorePen) {
    FinishStroke();
    return;
  }
  if (tool_ == kDrawErase) {
    if (dc) DrawBandFigure(dc, tool_, current_);
    if (start_ == current_) AddToSelection(FindObjectAt(p.x(), p.y()));
    else SelectInRect(Normalised(start_.x(), start_.y(), current_.x(), current_.y()));
    DeleteSelected();
    return;
  }
  if (start_ != current_) {
    if (tool_ == kDrawSelect && !selection_.empty()) {
      InvalidateView(true);
      for (DrawRecord* r : selection_) SendRecord(kChangeObject, *r);
      dragOrigin_.clear();
    } else if (tool_ == kDrawSelect) {
      if (dc) DrawBandFigure(dc, tool_, current_);
      SelectInRect(Normalised(start_.x(), start_.y(), current_.x(), current_.y()));
      if (dc) DrawSelectionFrames(dc);
    } else if (tool_ >= kDrawLine && tool_ <= kDrawPostil && tool_ != kDrawText) {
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
  if (tool_ == kDrawSelect || (tool_ >= kDrawLine && tool_ <= kDrawPostil && tool_ != kDrawText)) {
    PageRect rect;
    if (DrawRecord* found = TextRectAt(p.x(), p.y(), &rect)) OpenEditBox(found, rect, penColor_);
  }
}

std::unique_ptr<DrawRecord> CCoolDraw::NewOwnRecord(uint16_t kind, QPoint a, QPoint b,
                                                   uint32_t pen) {
  auto record = std::make_unique<DrawRecord>();
  record->kind = kind;
  record->x1 = a.x();
  record->y1 = a.y();
  record->x2 = b.x();
  record->y2 = b.y();
  record->pen = pen;
  record->fill = fillColor_;
  record->owner = static_cast<uint32_t>(userId_);
  record->id = NextId();
  return record;
}

void CCoolDraw::FinishStroke() {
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

// ---- Blocks and received messages ------------------------------------------

bool CCoolDraw::SaveBlock(QIODevice& file) {
  std::vector<const DrawRecord*> records;
  records.reserve(objects_.size() + 1);
  for (const auto& r : objects_) records.push_back(r.get());
  if (IsPointerShown()) records.push_back(&ownPointer_);
  return WriteDrawBlock(file, records);
}

bool CCoolDraw::LoadBlock(QIODevice& file) {
  RemoveAll();
  bool complete = false;
  std::vector<DrawRecord> records = ReadDrawBlock(file, &complete);
  for (DrawRecord& read : records) {
    read.id &= kIdMask;
    if (read.tail.empty() && read.kind == kDrawPointer && read.owner == static_cast<uint32_t>(userId_)) {
      // This participant's own saved pointer mark.
      ownPointer_.fill = read.fill;
      ownPointer_.x1 = read.x1;
      ownPointer_.y1 = read.y1;
      ownPointer_.x2 = read.x2;
      ownPointer_.y2 = read.y2;
      if (IsPointerShown() && hasPointerIcon_) SendRecord(kAddObject, ownPointer_);
      continue;
    }
    read.owner = static_cast<uint32_t>(userId_);
    read.id = NextId();
    objects_.push_back(std::make_unique<DrawRecord>(std::move(read)));
    SendRecord(kAddObject, *objects_.back());
  }
  return complete;
}

void CCoolDraw::OnDrawMessage(const uint8_t* data, size_t length, DC* dc) {
  ParsedDrawMessage message;
  if (!ParseDrawMessage(data, length, &message)) return;
  DC* const gesture = gestureDc_;
  gestureDc_ = dc;
  switch (message.header.code) {
    case kAddObject: {
      auto record = std::make_unique<DrawRecord>();
      if (!DrawRecord::Decode(message.rest, message.restLength, record.get())) break;
      if (record->kind == kDrawPointer) record->pen = pointerHandle_;
      objects_.push_back(std::move(record));
      if (dc) DrawObject(dc, *objects_.back());
      break;
    }
    case kDeleteObjects: {
      for (const ObjectRef& ref : DeletedObjects(message)) {
        auto it = std::find_if(objects_.rbegin(), objects_.rend(),
                               [&](const std::unique_ptr<DrawRecord>& r) { return r->Is(ref.first, ref.second); });
        if (it != objects_.rend()) RemoveRecord(it->get());
      }
      InvalidateView(true);
      break;
    }
    case kChangeObject: {
      DrawRecord received;
      if (!DrawRecord::Decode(message.rest, message.restLength, &received)) break;
      auto it = std::find_if(objects_.rbegin(), objects_.rend(), [&](const std::unique_ptr<DrawRecord>& r) {
        return r->Is(received.owner, received.id);
      });
      if (it != objects_.rend()) {
        DrawRecord* old = it->get();
        Unselect(old);
        // The other participant's change wins over a local edit of the same text.
        if (edit_ && edit_->EditedRecord() == old) DropEdit();
        received.id |= kLockMark;
        *it = std::make_unique<DrawRecord>(std::move(received));
      }
      InvalidateView(false);
      break;
    }
    default:
      break;  // 51 and unknown types change nothing
  }
  gestureDc_ = gesture;
}

// ---- Rendering --------------------------------------------------------------

void CCoolDraw::Draw(DC* dc) {
  for (const auto& r : objects_) DrawObject(dc, *r);
  if (IsPointerShown() && hasPointerIcon_) dc->DrawIcon(ownPointer_.x1, ownPointer_.y1, pointerIcon_);
  DrawSelectionFrames(dc);
}

void CCoolDraw::DrawObject(DC* dc, const DrawRecord& r) {
  dc->Save();
  dc->SelectPen(Pen{platform::PS_SOLID, r.kind == kDrawFluorePen ? 8 : 2, r.pen});
  dc->SelectBrush(r.fill == kNoFill ? Brush::Null() : Brush::Solid(r.fill));
  dc->SetTextColor(r.pen);
  const PageRect n = Normalised(r.x1, r.y1, r.x2, r.y2);
  switch (r.kind) {
    case kDrawLine:
      dc->MoveTo(r.x1, r.y1);
      dc->LineTo(r.x2, r.y2);
      break;
    case kDrawRectangle: dc->Rectangle(n.left, n.top, n.right, n.bottom); break;
    case kDrawRoundRect: {
      const int e = RoundCorner(n);
      dc->RoundRect(n.left, n.top, n.right, n.bottom, e, e);
      break;
    }
    case kDrawEllipse: dc->Ellipse(n.left, n.top, n.right, n.bottom); break;
    case kDrawPostil: {
      const auto points = PostilPoints(r.x1, r.y1, r.x2, r.y2);
      dc->Polygon(points.data(), 8);
      break;
    }
    case kDrawPencil:
    case kDrawFluorePen: {
      const std::vector<QPoint> points = r.StrokePoints();
      if (r.kind == kDrawFluorePen) dc->SetROP2(platform::R2_MASKPEN);
      dc->Polyline(points.data(), static_cast<int>(points.size()));
      break;
    }
    case kDrawPointer:
      if (hasPointerIcon_) dc->DrawIcon(r.x1, r.y1, pointerIcon_);
      break;
    default: break;
  }
  PageRect area;
  if (!r.tail.empty() && !r.IsStroke() && PaintTextArea(r, &area)) {
    const std::string text = r.Text();
    if (!text.empty()) {
      dc->SetBkMode(platform::TRANSPARENT);
      dc->SetROP2(platform::R2_COPYPEN);
      dc->SelectFont(textFont_);
      dc->DrawText(text, area.ToQRect(), platform::DT_WORDBREAK);
    }
  }
  dc->Restore();
}

void CCoolDraw::DrawBandFigure(DC* dc, int tool, QPoint to) {
  dc->Save();
  const uint32_t color = (tool == kDrawSelect || tool == kDrawErase) ? kBandYellow : kBandCyan;
  dc->SelectPen(Pen{tool == kDrawLine ? platform::PS_SOLID : platform::PS_DOT, 1, color});
  dc->SelectBrush(Brush::Null());
  dc->SetROP2(platform::R2_XORPEN);
  dc->SetBkColor(0);
  const PageRect n = Normalised(start_.x(), start_.y(), to.x(), to.y());
  switch (tool) {
    case kDrawSelect:
    case kDrawRectangle:
    case kDrawErase: dc->Rectangle(n.left, n.top, n.right, n.bottom); break;
    case kDrawLine:
      dc->MoveTo(start_.x(), start_.y());
      dc->LineTo(to.x(), to.y());
      break;
    case kDrawRoundRect: {
      const int e = RoundCorner(n);
      dc->RoundRect(n.left, n.top, n.right, n.bottom, e, e);
      break;
    }
    case kDrawEllipse: dc->Ellipse(n.left, n.top, n.right, n.bottom); break;
    case kDrawPostil: {
      const auto points = PostilPoints(start_.x(), start_.y(), to.x(), to.y());
      dc->Polyline(points.data(), 8);
      break;
    }
    default: break;
  }
  dc->Restore();
}

void CCoolDraw::DrawBand(DC* dc, int tool, QPoint previous, QPoint next) {
  DrawBandFigure(dc, tool, previous);
  DrawBandFigure(dc, tool, next);
}

void CCoolDraw::DrawStrokeSegment(DC* dc, QPoint to) {
  dc->Save();
  dc->SelectPen(Pen{platform::PS_SOLID, tool_ == kDrawFluorePen ? 8 : 2, StrokeColor()});
  if (tool_ == kDrawFluorePen) dc->SetROP2(platform::R2_MASKPEN);
  dc->LineTo(to.x(), to.y());
  dc->Restore();
}

void CCoolDraw::DrawFrames(DC* dc, int kind, const PageRect& a, const PageRect& b) {
  dc->Save();
  dc->SelectPen(Pen{platform::PS_DOT, 1, kBandCyan});
  dc->SelectBrush(Brush::Null());
  dc->SetROP2(platform::R2_XORPEN);
  dc->SetBkColor(0);
  for (const PageRect& f : {a, b}) {
    dc->Rectangle(f.left, f.top, f.right, f.bottom);
    if (kind == kDrawPencil || kind == kDrawFluorePen || kind == kDrawPointer) continue;
    const int mx = static_cast<int>(std::min<int64_t>(8, int64_t{f.right} - f.left));
    const int my = static_cast<int>(std::min<int64_t>(8, int64_t{f.bottom} - f.top));
    const int l = f.left, t = f.top, r = f.right, b = f.bottom;
    const int lx = Shift(l, mx), rx = Shift(r, -mx), ty = Shift(t, my), by = Shift(b, -my);
    const QPoint marks[4][3] = {
        {{lx, t}, {lx, ty}, {l, ty}},
        {{r, by}, {rx, by}, {rx, b}},
        {{r, ty}, {rx, ty}, {rx, t}},
        {{l, by}, {lx, by}, {lx, b}},
    };
    for (const auto& mark : marks) dc->Polyline(mark, 3);
  }
  dc->Restore();
}

void CCoolDraw::DrawSelectionFrames(DC* dc) {
  for (auto it = selection_.rbegin(); it != selection_.rend(); ++it)
    DrawFrames(dc, (*it)->kind, TestRect(**it), kNoFrame);
}
