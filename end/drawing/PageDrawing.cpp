/*
 * Keeps one page's records, its selection and the local pointer mark, and keeps the other
 * participants in step. Each local edit changes the model and then builds a drawing message and
 * sends it through sender_. ApplyMessage changes the model from a received message and sends
 * nothing back. Objects are owned through unique_ptr in a list, oldest first, while selection_
 * holds raw pointers into that list and possibly &ownPointer_. For that reason every path that
 * removes or replaces an object calls leaving_ and Unselect first. Blocks are saved and loaded
 * through the DrawingFile functions.
 */
#include "drawing/PageDrawing.h"

#include <QIODevice>
#include <algorithm>
#include <climits>

#include "drawing/DrawingFile.h"
#include "platform/Trace.h"
#include "protocol/Action.h"

namespace drawing {

namespace {
// Flags of a selection message.
constexpr uint32_t kSelectionCleared = 0;
constexpr uint32_t kSelectionMade = 1;
// The fill word of a pointer record: whether the mark is shown.
constexpr uint32_t kPointerHidden = 0;
// IsPointerShown treats any nonzero fill as shown, so a loaded fill other than 1 also shows the
// mark.
constexpr uint32_t kPointerShown = 1;
}  // namespace

// The constructor is the first caller of NextId, so the pointer mark gets id 0; SetOwner fills in
// its owner later.
PageDrawing::PageDrawing() {
  ownPointer_.kind = kDrawPointer;
  ownPointer_.x1 = kPointerMarkStart;
  ownPointer_.y1 = kPointerMarkStart;
  ownPointer_.x2 = kPointerMarkStart + kPointerMarkSize;
  ownPointer_.y2 = kPointerMarkStart + kPointerMarkSize;
  ownPointer_.pen = kLocalPointerHandle;
  ownPointer_.fill = kPointerHidden;
  ownPointer_.owner = 0;
  ownPointer_.id = NextId();
}

void PageDrawing::SetOwner(int userId, int viewNumber) {
  // Truncated to 16 bits; for example, user id 70000 becomes 4464.
  userId_ = static_cast<uint16_t>(userId);
  viewNumber_ = static_cast<uint16_t>(viewNumber);
  ownPointer_.owner = static_cast<uint32_t>(userId_);
}

void PageDrawing::SetPageIndex(int page) { pageIndex_ = static_cast<uint16_t>(page); }

uint32_t PageDrawing::NextId() {
  const int value = idCounter_;
  // At INT_MAX the counter restarts at 0 rather than overflowing, so ids stay within kIdMask and
  // never carry the lock mark.
  idCounter_ = idCounter_ == INT_MAX ? 0 : idCounter_ + 1;
  return static_cast<uint32_t>(value);
}

// ---- the records ------------------------------------------------------------

void PageDrawing::RemoveRecord(const DrawRecord* record) {
  // leaving_ runs while the record still exists, and Unselect drops the selection's pointer before
  // remove_if frees the object.
  if (leaving_) leaving_(record);
  Unselect(record);
  objects_.remove_if([record](const std::unique_ptr<DrawRecord>& r) { return r.get() == record; });
}

void PageDrawing::RemoveAll() {
  // Nothing is sent. Clearing selection_ also drops the pointer mark if it was selected, although
  // the mark itself stays.
  if (leaving_)
    for (const auto& r : objects_) leaving_(r.get());
  objects_.clear();
  selection_.clear();
}

std::list<std::unique_ptr<DrawRecord>>::iterator PageDrawing::FindObject(uint32_t owner, uint32_t id) {
  // Searching from the newest end means that when several objects share an (owner, id), the one
  // added last is found. std::prev(base()) turns the reverse iterator back into a forward one.
  const auto newest = std::find_if(objects_.rbegin(), objects_.rend(),
                                   [&](const std::unique_ptr<DrawRecord>& r) { return r->Is(owner, id); });
  return newest == objects_.rend() ? objects_.end() : std::prev(newest.base());
}

DrawRecord* PageDrawing::AddOwnRecord(DrawRecord record) {
  // Any owner or id passed in is overwritten, including a lock mark.
  record.owner = static_cast<uint32_t>(userId_);
  record.id = NextId();
  objects_.push_back(std::make_unique<DrawRecord>(std::move(record)));
  SendRecord(kAddObject, *objects_.back());
  return objects_.back().get();
}

void PageDrawing::AnnounceChange(const DrawRecord& record) { SendRecord(kChangeObject, record); }

bool PageDrawing::ReplaceText(const DrawRecord* record, const std::string& text) {
  const auto it = std::find_if(objects_.begin(), objects_.end(),
                               [record](const std::unique_ptr<DrawRecord>& r) { return r.get() == record; });
  if (it == objects_.end()) return false;
  // The copy is made before the old record is touched. The assignment below replaces the old
  // record in place, keeping its paint order, and frees it only after leaving_ and Unselect have
  // run.
  auto changed = std::make_unique<DrawRecord>(*record);
  changed->SetText(text);
  if (leaving_) leaving_(record);
  Unselect(record);
  *it = std::move(changed);
  SendRecord(kChangeObject, **it);
  return true;
}

void PageDrawing::ShowPointer(int x, int y) {
  ownPointer_.fill = kPointerShown;
  ownPointer_.x1 = x;
  ownPointer_.y1 = y;
  ownPointer_.x2 = ShiftCoordinate(x, kPointerMarkSize);
  ownPointer_.y2 = ShiftCoordinate(y, kPointerMarkSize);
  // Each show is sent again as an add (50) with the new corners.
  SendRecord(kAddObject, ownPointer_);
}

void PageDrawing::HidePointer() {
  ownPointer_.fill = kPointerHidden;
  Unselect(&ownPointer_);
  // The hide goes out as a delete of (owner, id), while ownPointer_ itself stays here with fill 0.
  SendDelete({{ownPointer_.owner, ownPointer_.id}});
}

// ---- picking and the selection ----------------------------------------------

bool PageDrawing::IsSelected(const DrawRecord* record) const {
  // Linear search over raw pointers; selections are compared by address, not by (owner, id).
  return std::find(selection_.begin(), selection_.end(), record) != selection_.end();
}

void PageDrawing::AddToSelection(DrawRecord* record) {
  // Null and already selected records are ignored, so each record keeps the position of its first
  // selection.
  if (record && !IsSelected(record)) selection_.push_back(record);
}

void PageDrawing::Unselect(const DrawRecord* record) {
  selection_.erase(std::remove(selection_.begin(), selection_.end(), record), selection_.end());
}

void PageDrawing::AnnounceSelection() { SendSelection(kSelectionMade); }

void PageDrawing::ClearSelection() {
  // An empty selection sends nothing. The message is built before clearing because it lists the
  // selected objects.
  if (selection_.empty()) return;
  SendSelection(kSelectionCleared);
  selection_.clear();
}

DrawRecord* PageDrawing::FindObjectAt(int px, int py) {
  // The square is half-open, with x1 and y1 inside and x2 and y2 outside. The mark is tested
  // first, so it wins over any object beneath it.
  if (IsPointerShown() && px >= ownPointer_.x1 && px < ownPointer_.x2 && py >= ownPointer_.y1 &&
      py < ownPointer_.y2)
    return &ownPointer_;
  for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
    DrawRecord& r = **it;
    // Received pointer records and locked objects are never picked.
    if (r.kind != kDrawPointer && !r.Locked() && HitTest(r, px, py)) return &r;
  }
  return nullptr;
}

void PageDrawing::SelectInRect(const PageRect& rect) {
  for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
    DrawRecord& r = **it;
    if (r.kind == kDrawPointer || r.Locked() || !Intersects(TestRect(r), rect)) continue;
    // A stroke's box meeting the rectangle is not enough; one of its segments must meet it too.
    if (!r.IsStroke() || StrokeMeets(r, rect)) AddToSelection(&r);
  }
  if (!selection_.empty()) AnnounceSelection();
}

DrawRecord* PageDrawing::TextRectAt(int px, int py, PageRect* rect) {
  DrawRecord* found = FindObjectAt(px, py);
  // Gives null for a found object whose kind EditTextArea rejects.
  if (!found || !EditTextArea(*found, rect)) return nullptr;
  return found;
}

bool PageDrawing::HasHandles(const DrawRecord& record) {
  return !record.IsStroke() && record.kind != kDrawPointer;
}

bool PageDrawing::DeleteSelected() {
  if (selection_.empty()) return false;
  // The delete message is built while selection_ still lists the objects.
  SendDelete(SelectionRefs());
  // The selection is moved out first because RemoveRecord calls Unselect, which would otherwise
  // erase from the vector being iterated.
  const std::vector<DrawRecord*> doomed = std::move(selection_);
  selection_.clear();
  for (DrawRecord* r : doomed) {
    // The others delete the pointer mark: it is hidden here too.
    if (r == &ownPointer_) ownPointer_.fill = kPointerHidden;
    else RemoveRecord(r);
  }
  return true;
}

bool PageDrawing::RecolourSelectionPen(uint32_t colour) { return RecolourSelection(&DrawRecord::pen, colour); }

bool PageDrawing::RecolourSelectionFill(uint32_t colour) { return RecolourSelection(&DrawRecord::fill, colour); }

bool PageDrawing::RecolourSelection(uint32_t DrawRecord::*colour, uint32_t value) {
  for (DrawRecord* r : selection_) {
    // A pointer's pen and fill words are its icon handle and shown flag, so they are left alone.
    // The result is true even when every selected record was a pointer.
    if (r->kind == kDrawPointer) continue;
    r->*colour = value;
    SendRecord(kChangeObject, *r);
  }
  return !selection_.empty();
}

// ---- messages ---------------------------------------------------------------

void PageDrawing::Send(const std::vector<uint8_t>& message) {
  // Messages are dropped while no sender is set, or when a builder returned an empty message.
  if (!sender_ || message.empty()) return;
  sender_(protocol::kTargetAll, protocol::kKindAction, message.data(), static_cast<int>(message.size()));
}

void PageDrawing::SendRecord(uint16_t type, const DrawRecord& record) {
  const std::vector<uint8_t> message =
      BuildRecordMessage(type, static_cast<uint16_t>(viewNumber_), static_cast<uint16_t>(userId_),
                         static_cast<uint16_t>(pageIndex_), record);
  // An empty message means the record could not be built into one; the change stays local and is
  // only traced.
  if (message.empty()) {
    platform::Trace("draw record too long to send:%d\n", static_cast<int>(record.Size()));
    return;
  }
  Send(message);
}

void PageDrawing::SendSelection(uint32_t flag) {
  Send(BuildSelectMessage(static_cast<uint16_t>(viewNumber_), static_cast<uint16_t>(userId_),
                          static_cast<uint16_t>(pageIndex_), flag, SelectionRefs()));
}

void PageDrawing::SendDelete(const std::vector<ObjectRef>& objects) {
  Send(BuildDeleteMessage(static_cast<uint16_t>(viewNumber_), static_cast<uint16_t>(userId_),
                          static_cast<uint16_t>(pageIndex_), objects));
}

std::vector<ObjectRef> PageDrawing::SelectionRefs() const {
  std::vector<ObjectRef> refs;
  // Reverse order lists the most recently selected first.
  for (auto it = selection_.rbegin(); it != selection_.rend(); ++it) refs.emplace_back((*it)->owner, (*it)->id);
  return refs;
}

AppliedMessage PageDrawing::ApplyMessage(const uint8_t* data, size_t length) {
  ParsedDrawMessage message;
  // A message that does not parse, or a record that does not decode, gives kNone and changes
  // nothing.
  if (!ParseDrawMessage(data, length, &message)) return {};
  switch (message.header.code) {
    case kAddObject: {
      auto record = std::make_unique<DrawRecord>();
      if (!DrawRecord::Decode(message.rest, message.restLength, record.get())) return {};
      // The sender's icon handle means nothing here, so the local handle replaces it.
      if (record->kind == kDrawPointer) record->pen = kLocalPointerHandle;
      // Appended even when an object with the same (owner, id) exists; FindObject then finds this
      // newer copy.
      objects_.push_back(std::move(record));
      return {AppliedMessage::Change::kAdded, objects_.back().get()};
    }
    case kDeleteObjects:
      for (const ObjectRef& ref : DeletedObjects(message)) {
        const auto it = FindObject(ref.first, ref.second);
        // References to objects not on this page are skipped.
        if (it != objects_.end()) RemoveRecord(it->get());
      }
      return {AppliedMessage::Change::kDeleted, nullptr};
    case kChangeObject: {
      DrawRecord received;
      if (!DrawRecord::Decode(message.rest, message.restLength, &received)) return {};
      const auto it = FindObject(received.owner, received.id);
      if (it != objects_.end()) {
        // The other participant's change wins over anything done here meanwhile.
        if (leaving_) leaving_(it->get());
        Unselect(it->get());
        // The lock mark makes FindObjectAt and SelectInRect skip the object, while Is still
        // matches it because it masks the id.
        received.id |= kLockMark;
        *it = std::make_unique<DrawRecord>(std::move(received));
      }
      return {AppliedMessage::Change::kChanged, nullptr};
    }
    default:
      return {};  // 51 and unknown codes change nothing
  }
}

// ---- blocks -----------------------------------------------------------------

bool PageDrawing::SaveBlock(QIODevice& file) const {
  std::vector<const DrawRecord*> records;
  records.reserve(objects_.size() + 1);
  for (const auto& r : objects_) records.push_back(r.get());
  // The pointer mark is written last, and only when it is shown.
  if (IsPointerShown()) records.push_back(&ownPointer_);
  return WriteDrawBlock(file, records);
}

bool PageDrawing::LoadBlock(QIODevice& file) {
  // RemoveAll is quiet, but every record loaded below is announced as new.
  RemoveAll();
  bool complete = false;
  std::vector<DrawRecord> records = ReadDrawBlock(file, &complete);
  for (DrawRecord& read : records) {
    // Marks read from the file are dropped, so loaded objects are unlocked.
    read.id &= kIdMask;
    // The pointer mark's position and fill are restored, but it keeps its own id.
    if (read.tail.empty() && read.kind == kDrawPointer && read.owner == static_cast<uint32_t>(userId_)) {
      // This participant's own saved pointer mark.
      ownPointer_.fill = read.fill;
      ownPointer_.x1 = read.x1;
      ownPointer_.y1 = read.y1;
      ownPointer_.x2 = read.x2;
      ownPointer_.y2 = read.y2;
      if (IsPointerShown()) SendRecord(kAddObject, ownPointer_);
      continue;
    }
    // AddOwnRecord replaces owner and id, so records saved by others become this participant's
    // objects.
    AddOwnRecord(std::move(read));
  }
  // Records read before an incomplete block's end are kept even when this returns false.
  return complete;
}

}  // namespace drawing
