// PageDrawing: what is drawn on one page of a document, without a window. It owns
// the page's records (this participant's and the others'), hands out ids, keeps the
// selection and this participant's pointer mark, applies the drawing messages that
// arrive (50 to 53), announces every change made here with one, and reads and
// writes the page's block of a drawing file.
//
// Positions are page units. Nothing here paints or takes input: the annotation
// controller (end/annotation) edits a page under the user's hands, and
// DrawingRenderer paints one.
//
// Identity: an object is the pair (owner, id without the lock mark). Ids come from
// the page's counter, which starts at 0 and gives its first value to the pointer
// mark; objects made or read here take the page's user id as owner, received ones
// keep theirs. A received change replaces the local copy and marks it locked: it is
// shown but not picked until the page is read again from a file.
#pragma once

#include <QPoint>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "drawing/DrawGeometry.h"
#include "drawing/DrawMessages.h"
#include "drawing/DrawRecord.h"

class QIODevice;

namespace drawing {

// Where the messages of a page go: the session send callback
// (target, kind, action record, its length).
using DrawSender = std::function<void(int target, int kind, const uint8_t* data, int length)>;

// The pointer mark: where it first appears and the square it covers.
inline constexpr int kPointerMarkStart = 100;
inline constexpr int kPointerMarkSize = 32;
// The pen word of a pointer record is its sender's icon handle, which means nothing
// to anybody else: the marks made and received here carry this one.
inline constexpr uint32_t kLocalPointerHandle = 0;

// What a received message changed, for whoever shows the page.
struct AppliedMessage {
  enum class Change {
    kNone,     // malformed, a selection (51) or an unknown code
    kAdded,    // `added` is the new record: painting it is enough
    kDeleted,  // the objects named, as far as they were here, are gone
    kChanged,  // the object named, when it was here, was replaced
  };
  Change change = Change::kNone;
  const DrawRecord* added = nullptr;
};

class PageDrawing {
 public:
  PageDrawing();
  PageDrawing(const PageDrawing&) = delete;
  PageDrawing& operator=(const PageDrawing&) = delete;

  // ---- Identity and the way out ----
  // Both reduced to 16 bits; the pointer mark takes the user id as owner.
  void SetOwner(int userId, int viewNumber);
  void SetPageIndex(int page);
  void SetSender(DrawSender sender) { sender_ = std::move(sender); }
  // Told of every record just before it is removed or replaced, so that whoever
  // holds on to it (a text being edited in it) can let go.
  void SetRecordLeaving(std::function<void(const DrawRecord*)> leaving) { leaving_ = std::move(leaving); }
  int UserId() const { return userId_; }
  int ViewNumber() const { return viewNumber_; }
  int PageIndex() const { return pageIndex_; }
  int IdCounter() const { return idCounter_; }
  void SetIdCounter(int value) { idCounter_ = value < 0 ? 0 : value; }

  // ---- The records ----
  // Oldest first; painted in this order.
  const std::list<std::unique_ptr<DrawRecord>>& Objects() const { return objects_; }
  const DrawRecord& OwnPointer() const { return ownPointer_; }
  bool IsPointerShown() const { return ownPointer_.fill != 0; }
  // Forgets every object (quietly: this is no change the others must see).
  void RemoveAll();

  // ---- Changes made here, each announced ----
  // Appends `record` as a new object of this participant (owner and the next id
  // given here) and announces it (50). Returns the object.
  DrawRecord* AddOwnRecord(DrawRecord record);
  // Announces an object of this page whose corners were moved here (53).
  void AnnounceChange(const DrawRecord& record);
  // Replaces an object of this page by a copy with `text`, out of the selection,
  // and announces it (53). False, changing nothing, for a record not on the page.
  bool ReplaceText(const DrawRecord* record, const std::string& text);
  // Shows the pointer mark with its top left corner at (x, y) (50), or hides it
  // (52); hiding takes it out of the selection.
  void ShowPointer(int x, int y);
  void HidePointer();

  // ---- Picking and the selection ----
  // The pointer mark when shown and under the point, else the newest object that
  // the point touches and that is neither a pointer nor locked.
  DrawRecord* FindObjectAt(int px, int py);
  // The object under a point when its kind carries a text, and where that text is
  // edited.
  DrawRecord* TextRectAt(int px, int py, PageRect* rect);
  // Oldest selected first; the pointer mark may be among them.
  const std::vector<DrawRecord*>& Selection() const { return selection_; }
  bool IsSelected(const DrawRecord* record) const;
  // Whether a selected record has corner handles (not strokes, not pointers).
  static bool HasHandles(const DrawRecord& record);
  // Adds a record of this page (null is ignored) without telling anybody.
  void AddToSelection(DrawRecord* record);
  void Unselect(const DrawRecord* record);
  // Announces the selection (51 with flag 1, the most recently selected first).
  void AnnounceSelection();
  // Selects every object that is neither a pointer nor locked whose test rectangle
  // meets `rect` (a stroke: one of its segments), newest first; announces the
  // selection when it is not empty.
  void SelectInRect(const PageRect& rect);
  // Empties the selection; when it was not empty, says so (51 with flag 0).
  void ClearSelection();
  // Deletes the selected objects (52); the pointer mark among them is hidden.
  // False when nothing was selected.
  bool DeleteSelected();
  // Gives every selected object but the pointer mark the colour and announces each
  // (53). False when nothing was selected.
  bool RecolourSelectionPen(uint32_t colour);
  bool RecolourSelectionFill(uint32_t colour);

  // ---- What the others send ----
  // Applies a received drawing message (a whole action record of `length` bytes),
  // checked against what arrived. Nothing received is announced again.
  AppliedMessage ApplyMessage(const uint8_t* record, size_t length);

  // ---- The page's block of a drawing file ----
  // The objects, then the pointer mark when shown.
  bool SaveBlock(QIODevice& file) const;
  // Replaces the objects by the block at the device's position: each becomes an
  // object of this participant with a fresh id, unlocked, and is announced (50); a
  // pointer mark saved by the same user restores the pointer mark instead. Returns
  // whether the whole block was read (what was read is kept either way).
  bool LoadBlock(QIODevice& file);

 private:
  uint32_t NextId();
  void RemoveRecord(const DrawRecord* record);
  bool RecolourSelection(uint32_t DrawRecord::*colour, uint32_t value);
  void Send(const std::vector<uint8_t>& message);
  void SendRecord(uint16_t type, const DrawRecord& record);
  void SendSelection(uint32_t flag);
  void SendDelete(const std::vector<ObjectRef>& objects);
  // The selected objects, most recently selected first.
  std::vector<ObjectRef> SelectionRefs() const;
  // The newest object that is (owner, id), or end.
  std::list<std::unique_ptr<DrawRecord>>::iterator FindObject(uint32_t owner, uint32_t id);

  std::list<std::unique_ptr<DrawRecord>> objects_;
  std::vector<DrawRecord*> selection_;  // oldest selected first
  DrawRecord ownPointer_;
  int idCounter_ = 0;

  int userId_ = 0;
  int viewNumber_ = 0;
  int pageIndex_ = 0;
  DrawSender sender_;
  std::function<void(const DrawRecord*)> leaving_;
};

}  // namespace drawing
