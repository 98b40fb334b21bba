// CCoolDraw, keeping the other participants in step: sending drawing messages
// 50 to 53, applying received ones, and saving and loading drawing blocks.
#include <algorithm>

#include "annotation/CoolDraw.h"
#include "controls/AnnotationTextBox.h"
#include "protocol/Action.h"
#include "platform/Trace.h"

using platform::DC;

// Nothing is sent without a sender or for an empty message, which is what the builders return when
// a message is too long.
void CCoolDraw::Send(const std::vector<uint8_t>& message) {
  if (!sender_ || message.empty()) return;
  sender_(protocol::kTargetAll, protocol::kKindAction, message.data(), static_cast<int>(message.size()));
}

void CCoolDraw::SendRecord(uint16_t type, const DrawRecord& record) {
  const std::vector<uint8_t> message =
      BuildRecordMessage(type, static_cast<uint16_t>(viewNumber_), static_cast<uint16_t>(userId_),
                         static_cast<uint16_t>(pageIndex_), record);
  // A record too long for one message is traced and stays local only; the others never receive it.
  if (message.empty()) {
    platform::Trace("draw record too long to send:%d\n", static_cast<int>(record.Size()));
    return;
  }
  Send(message);
}

void CCoolDraw::SendSelection(uint32_t flag) {
  Send(BuildSelectMessage(static_cast<uint16_t>(viewNumber_), static_cast<uint16_t>(userId_),
                          static_cast<uint16_t>(pageIndex_), flag, SelectionRefs()));
}

void CCoolDraw::SendDelete(const std::vector<ObjectRef>& objects) {
  Send(BuildDeleteMessage(static_cast<uint16_t>(viewNumber_), static_cast<uint16_t>(userId_),
                          static_cast<uint16_t>(pageIndex_), objects));
}

std::vector<ObjectRef> CCoolDraw::SelectionRefs() const {
  std::vector<ObjectRef> refs;
  // The references are listed in reverse selection order, most recently selected first.
  for (auto it = selection_.rbegin(); it != selection_.rend(); ++it) refs.emplace_back((*it)->owner, (*it)->id);
  return refs;
}

bool CCoolDraw::SaveBlock(QIODevice& file) {
  std::vector<const DrawRecord*> records;
  records.reserve(objects_.size() + 1);
  for (const auto& r : objects_) records.push_back(r.get());
  // The own pointer mark is not in objects_, so it is appended last, and only while it is shown.
  if (IsPointerShown()) records.push_back(&ownPointer_);
  return WriteDrawBlock(file, records);
}

bool CCoolDraw::LoadBlock(QIODevice& file) {
  // Loading replaces everything on this page.
  RemoveAll();
  bool complete = false;
  std::vector<DrawRecord> records = ReadDrawBlock(file, &complete);
  for (DrawRecord& read : records) {
    read.id &= kIdMask;
    // A record with no tail, of the pointer kind and owned by this participant, restores the own
    // mark instead of becoming an object. If the mark is shown and an icon is loaded, it is
    // announced again.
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
    // Every other loaded record is taken over by this participant with a fresh id and sent, so the
    // others add it under that owner and id.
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
  // Received changes paint on the given DC through the usual helpers. The gesture's DC is put back
  // afterwards so a drag in progress keeps drawing on its own.
  gestureDc_ = dc;
  switch (message.header.code) {
    case kAddObject: {
      auto record = std::make_unique<DrawRecord>();
      if (!DrawRecord::Decode(message.rest, message.restLength, record.get())) break;
      // Received pointer marks are drawn with pointerHandle_ as their pen.
      if (record->kind == kDrawPointer) record->pen = pointerHandle_;
      objects_.push_back(std::move(record));
      if (dc) DrawObject(dc, *objects_.back());
      break;
    }
    case kDeleteObjects: {
      for (const ObjectRef& ref : DeletedObjects(message)) {
        // The newest matching record is searched first, and only that one is removed for each
        // reference.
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
        // The old record is unselected before its unique_ptr is replaced, so the selection never
        // holds the freed pointer.
        Unselect(old);
        // The other participant's change wins over a local edit of the same text.
        if (edit_ && edit_->EditedRecord() == old) DropEdit();
        // The stored copy's id is ORed with kLockMark.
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
