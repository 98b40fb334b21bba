// CCoolDraw: the drawing layer of one page. It owns the page's drawing records,
// runs the mouse gestures of the drawing tools, paints the records, and keeps the
// other participants' copies in step with drawing messages 50 to 53.
//
// Positions given to the gesture operations are client pixels of the view; they are
// turned into page units with the transform given by SetTransform. Painting goes to
// a device context whose mapping already turns page units into device pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <QPoint>
#include <QPointer>
#include <array>

#include "annotation/DrawGeometry.h"
#include "annotation/DrawMessages.h"
#include "annotation/DrawRecord.h"
#include "platform/DC.h"

class CCoolEdit;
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
  CCoolDraw();
  virtual ~CCoolDraw();
  CCoolDraw(const CCoolDraw&) = delete;
  CCoolDraw& operator=(const CCoolDraw&) = delete;

  // The first time: creates the text edit box as a child of the view (id 234) and
  // the fonts; takes the icon when not null. Every time: the view and page index.
  void Init(platform::SurfaceWindow* view, int pageIndex, const platform::Icon* pointerIcon);
  void SetOwner(int userId, int viewNumber);
  void SetTransform(int scrollX, int scrollY, float zoom);
  void SetSender(DrawSender sender) { sender_ = std::move(sender); }

  void RemoveAll();
  void ClearSelection();
  // One drawing block at the device's position.
  bool SaveBlock(QIODevice& file);
  bool LoadBlock(QIODevice& file);
  // A received drawing message (a whole action record of `length` bytes).
  void OnDrawMessage(const uint8_t* record, size_t length, platform::DC* dc);
  bool IsPointerShown() const { return ownPointer_.fill != 0; }

  // Tools and gestures.
  void SetTool(int tool);
  int GetTool() const { return tool_; }
  void OnLButtonDown(platform::DC* dc, int x, int y);
  void OnMouseMove(int x, int y);
  void OnLButtonUp(int x, int y);
  void DeleteSelected();
  void TogglePointer(platform::DC* dc);
  void SetPenColor(uint32_t color);
  void SetFillColor(uint32_t color);
  uint32_t GetPenColor() const { return penColor_; }
  uint32_t GetFillColor() const { return fillColor_; }
  DrawRecord* FindObjectAt(int px, int py);
  static bool HitTest(const DrawRecord& record, int px, int py) { return ::HitTest(record, px, py); }
  void SelectInRect(const PageRect& r);
  DrawRecord* TextRectAt(int px, int py, PageRect* rect);
  void FinishStroke();
  // Commits a text being typed in the edit box.
  void CommitText();

  // Rendering.
  void Draw(platform::DC* dc);
  void DrawObject(platform::DC* dc, const DrawRecord& record);
  void DrawBand(platform::DC* dc, int tool, QPoint previous, QPoint next);
  void DrawFrames(platform::DC* dc, int kind, const PageRect& a, const PageRect& b);
  void DrawSelectionFrames(platform::DC* dc);

  // State, for the view, the drawing document and tests.
  const std::list<std::unique_ptr<DrawRecord>>& Objects() const { return objects_; }
  const std::vector<DrawRecord*>& Selection() const { return selection_; }
  const DrawRecord& OwnPointer() const { return ownPointer_; }
  int IdCounter() const { return idCounter_; }
  void SetIdCounter(int value) { idCounter_ = value < 0 ? 0 : value; }
  int UserId() const { return userId_; }
  int PageIndex() const { return pageIndex_; }
  CCoolEdit* EditBox() const;
  QPoint ToPage(int x, int y) const;
  QPoint ToClient(int px, int py) const;

 private:
  // Gives every selected object (but the pointer) the colour and announces it.
  void RecolourSelection(uint32_t DrawRecord::*colour, uint32_t value);
  uint32_t NextId();
  // A record of ours with the current fill colour and the next id.
  std::unique_ptr<DrawRecord> NewOwnRecord(uint16_t kind, QPoint a, QPoint b, uint32_t pen);
  void Send(const std::vector<uint8_t>& message);
  void SendRecord(uint16_t type, const DrawRecord& record);
  void SendSelection(uint32_t flag);
  void AddToSelection(DrawRecord* record);
  void Unselect(const DrawRecord* record);
  bool IsSelected(const DrawRecord* record) const;
  void RemoveRecord(const DrawRecord* record);
  void DropEdit();
  void OpenEditBox(DrawRecord* record, const PageRect& rect, uint32_t textColor);
  void HideEditBox();
  void InvalidateView(bool erase);
  void DrawBandFigure(platform::DC* dc, int tool, QPoint to);
  void DrawStrokeSegment(platform::DC* dc, QPoint to);
  uint32_t StrokeColor() const;
  void CancelGesture(bool captureLost);
  bool HasHandles(const DrawRecord& record) const;
  platform::Font EditFont() const;

  int tool_ = kDrawNone;
  QPoint start_;
  QPoint current_;
  platform::DC* gestureDc_ = nullptr;
  QPointer<CCoolEdit> edit_;  // a child of the view
  std::list<std::unique_ptr<DrawRecord>> objects_;
  std::vector<DrawRecord*> selection_;  // oldest selected first
  std::vector<QPoint> points_;          // the stroke being drawn
  platform::Font textFont_;
  platform::Icon pointerIcon_;
  bool hasPointerIcon_ = false;
  uint32_t pointerHandle_ = 0;
  platform::SurfaceWindow* view_ = nullptr;
  uint32_t penColor_;
  uint32_t fillColor_;
  int handle_ = 0;
  DrawRecord ownPointer_;
  int idCounter_ = 0;
  int userId_ = 0;
  int viewNumber_ = 0;
  int scrollX_ = 0, scrollY_ = 0;
  float zoom_ = 1.0f;
  int pageIndex_ = 0;
  DrawSender sender_;
  // Corners of the selection when a move or resize began, to undo a cancelled one.
  std::vector<std::pair<DrawRecord*, std::array<int32_t, 4>>> dragOrigin_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
