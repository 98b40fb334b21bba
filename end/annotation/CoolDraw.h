// CCoolDraw: the drawing layer of one page. It owns the page's drawing records,
// runs the mouse gestures of the drawing tools, paints the records, and keeps the
// other participants' copies in step with drawing messages 50 to 53.
//
// Positions given to the gesture operations are client pixels of the view; they are
// turned into page units with the transform given by SetTransform. Painting goes to
// a device context whose mapping already turns page units into device pixels.
//
// The member functions live in one file per job, named in the sections below:
// CoolDraw.cpp (set-up, coordinates, ids, the record list), CoolDrawGestures.cpp,
// CoolDrawSelection.cpp, CoolDrawTextBox.cpp, CoolDrawMessages.cpp and
// CoolDrawRendering.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QPoint>
#include <QPointer>

#include "annotation/DrawGeometry.h"
#include "annotation/DrawMessages.h"
#include "annotation/DrawRecord.h"
#include "platform/DC.h"

class AnnotationTextBox;
class QIODevice;
namespace platform {
class SurfaceWindow;
}

// The session send callback: (target, kind, record, length).
using DrawSender = std::function<void(int target, int kind, const uint8_t* data, int length)>;

// The pointer mark drawn by every layer that has no icon of its own given.
const platform::Icon& DefaultPointerIcon();

class CCoolDraw {
 public:
  // The control id of the text edit box.
  static constexpr int kEditBoxId = 234;

  CCoolDraw();
  virtual ~CCoolDraw();
  CCoolDraw(const CCoolDraw&) = delete;
  CCoolDraw& operator=(const CCoolDraw&) = delete;

  // ---- Set-up and state (CoolDraw.cpp) ----
  // Takes the icon when not null; every time: the view and page index. The text
  // edit box (a child of the view, kEditBoxId) is made when first needed.
  void Init(platform::SurfaceWindow* view, int pageIndex, const platform::Icon* pointerIcon);
  void SetOwner(int userId, int viewNumber);
  void SetTransform(int scrollX, int scrollY, float zoom);
  void SetSender(DrawSender sender) { sender_ = std::move(sender); }
  void RemoveAll();
  // For the view, the drawing document and tests.
  const std::list<std::unique_ptr<DrawRecord>>& Objects() const { return objects_; }
  const std::vector<DrawRecord*>& Selection() const { return selection_; }
  const DrawRecord& OwnPointer() const { return ownPointer_; }
  bool IsPointerShown() const { return ownPointer_.fill != 0; }
  int IdCounter() const { return idCounter_; }
  void SetIdCounter(int value) { idCounter_ = value < 0 ? 0 : value; }
  int UserId() const { return userId_; }
  int PageIndex() const { return pageIndex_; }
  // The text edit box, made now if it was not yet (null without a view).
  AnnotationTextBox* EditBox();
  QPoint ToPage(int x, int y) const;
  QPoint ToClient(int px, int py) const;

  // ---- Tools and gestures (CoolDrawGestures.cpp) ----
  void SetTool(int tool);
  int GetTool() const { return tool_; }
  void OnLButtonDown(platform::DC* dc, int x, int y);
  void OnMouseMove(int x, int y);
  void OnLButtonUp(int x, int y);
  void TogglePointer(platform::DC* dc);
  void FinishStroke();

  // ---- Hit testing and selection (CoolDrawSelection.cpp) ----
  DrawRecord* FindObjectAt(int px, int py);
  void SelectInRect(const PageRect& r);
  // The object under a point whose kind carries a text, and where that text is edited.
  DrawRecord* TextRectAt(int px, int py, PageRect* rect);
  void ClearSelection();
  void DeleteSelected();
  // The colour for new objects; the selected ones take it too.
  void SetPenColor(uint32_t color);
  void SetFillColor(uint32_t color);
  uint32_t GetPenColor() const { return penColor_; }
  uint32_t GetFillColor() const { return fillColor_; }

  // ---- The text box (CoolDrawTextBox.cpp) ----
  // Commits a text being typed in the edit box.
  void CommitText();

  // ---- Drawing messages and blocks (CoolDrawMessages.cpp) ----
  // A received drawing message (a whole action record of `length` bytes).
  void OnDrawMessage(const uint8_t* record, size_t length, platform::DC* dc);
  // One drawing block at the device's position.
  bool SaveBlock(QIODevice& file);
  bool LoadBlock(QIODevice& file);

  // ---- Rendering (CoolDrawRendering.cpp) ----
  void Draw(platform::DC* dc);
  void DrawObject(platform::DC* dc, const DrawRecord& record);
  void DrawBand(platform::DC* dc, int tool, QPoint previous, QPoint next);
  void DrawFrames(platform::DC* dc, int kind, const PageRect& a, const PageRect& b);
  void DrawSelectionFrames(platform::DC* dc);

 private:
  // The corner handles of a selected figure, named by the corners they move.
  // kNoHandle: the press took no handle and the whole selection moves.
  enum Handle { kNoHandle, kHandleX1Y1, kHandleX2Y1, kHandleX2Y2, kHandleX1Y2 };
  // A press nearer than this to a corner, along both axes, takes its handle.
  static constexpr int kHandleReach = 8;
  // How far the corner marks of a selection frame reach in.
  static constexpr int kHandleMarkLength = 8;

  // The text font: face and size in tenths of a point at zoom 1.
  static constexpr const char* kTextFace = "宋体";
  static constexpr int kTextPointSize = 320;
  // The box for a new text opens with its top this far above the press, this
  // wide and this high (page units).
  static constexpr int kNewTextRaise = 8;
  static constexpr int kNewTextWidth = 100;
  static constexpr int kNewTextHeight = 60;
  // The edit box's frame (client pixels) is not part of a new text's rectangle.
  static constexpr int kEditBoxBorder = 1;

  // Where the pointer mark appears when shown (client pixels; the hidden mark
  // starts there in page units), and the square it covers.
  static constexpr int kPointerShownAt = 100;
  static constexpr int kPointerSize = 32;

  // CoolDraw.cpp
  uint32_t NextId();
  // A record of ours with the current fill colour and the next id.
  std::unique_ptr<DrawRecord> NewOwnRecord(uint16_t kind, QPoint a, QPoint b, uint32_t pen);
  void RemoveRecord(const DrawRecord* record);
  void InvalidateView(bool erase);
  platform::Font EditFont() const;

  // CoolDrawGestures.cpp
  // Moves the selection, or resizes it by the handle taken, to page point p.
  void DragSelection(QPoint p, platform::DC* dc);
  void CancelGesture(bool captureLost);
  uint32_t StrokeColor() const;

  // CoolDrawSelection.cpp
  void AddToSelection(DrawRecord* record);
  void Unselect(const DrawRecord* record);
  bool IsSelected(const DrawRecord* record) const;
  bool HasHandles(const DrawRecord& record) const;
  static Handle HandleAt(const DrawRecord& record, QPoint p);
  // Gives every selected object (but the pointer) the colour and announces it.
  void RecolourSelection(uint32_t DrawRecord::*colour, uint32_t value);

  // CoolDrawTextBox.cpp
  // Opens the box for the text tool's press at page point `corner`: over the text
  // of the object there, or for a new text.
  void OpenTextBoxAt(QPoint corner);
  void OpenEditBox(DrawRecord* record, const PageRect& rect, uint32_t textColor);
  void HideEditBox();
  void DropEdit();

  // CoolDrawMessages.cpp
  void Send(const std::vector<uint8_t>& message);
  void SendRecord(uint16_t type, const DrawRecord& record);
  void SendSelection(uint32_t flag);
  void SendDelete(const std::vector<ObjectRef>& objects);
  // The selected objects, most recently selected first.
  std::vector<ObjectRef> SelectionRefs() const;

  // CoolDrawRendering.cpp
  void DrawBandFigure(platform::DC* dc, int tool, QPoint to);
  void DrawStrokeSegment(platform::DC* dc, QPoint to);

  // Records and selection.
  std::list<std::unique_ptr<DrawRecord>> objects_;
  std::vector<DrawRecord*> selection_;  // oldest selected first
  DrawRecord ownPointer_;
  int idCounter_ = 0;

  // The gesture under way.
  int tool_ = kDrawNone;
  QPoint start_;
  QPoint current_;
  platform::DC* gestureDc_ = nullptr;
  std::vector<QPoint> points_;  // the stroke being drawn
  Handle handle_ = kNoHandle;
  // Corners of the selection when a move or resize began, to undo a cancelled one.
  std::vector<std::pair<DrawRecord*, std::array<int32_t, 4>>> dragOrigin_;
  uint32_t penColor_;
  uint32_t fillColor_;

  // The view, the text box and what is painted.
  platform::SurfaceWindow* view_ = nullptr;
  QPointer<AnnotationTextBox> edit_;  // a child of the view
  platform::Font textFont_;
  platform::Icon pointerIcon_;
  bool hasPointerIcon_ = false;
  uint32_t pointerHandle_ = 0;
  int scrollX_ = 0, scrollY_ = 0;
  float zoom_ = 1.0f;

  // Who we are on the wire.
  int userId_ = 0;
  int viewNumber_ = 0;
  int pageIndex_ = 0;
  DrawSender sender_;

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
