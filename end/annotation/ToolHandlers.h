// The tools' parts of a gesture: what a press, the moves and the release do with
// each tool, and how a gesture that ends otherwise (the right button, a lost
// capture) is taken back. The controller picks the handler at the press, keeps
// it for the gesture and does what every tool shares (the selection left by
// another tool, a text box still open, the mouse capture). The text tool has no
// gesture: its press opens the text box.
//
// Points are page units.
#pragma once

#include <QPoint>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "drawing/DrawRecord.h"

namespace annotation {

class DrawingController;

class ToolHandler {
 public:
  explicit ToolHandler(DrawingController& controller) : controller_(controller) {}
  virtual ~ToolHandler() = default;
  ToolHandler(const ToolHandler&) = delete;
  ToolHandler& operator=(const ToolHandler&) = delete;

  // A press of `tool` at p starts the gesture.
  void Begin(int tool, QPoint p) {
    tool_ = tool;
    start_ = current_ = p;
    Press(p);
  }
  virtual void Move(QPoint p) = 0;
  virtual void Release(QPoint p) = 0;
  // The gesture ended without a release; `captureLost` when the mouse was taken
  // away rather than the gesture cancelled with the right button.
  virtual void Cancel(bool captureLost) = 0;
  // The gesture is over, or its page went away: nothing of it is kept.
  virtual void Reset() {}

 protected:
  // What the tool does at the press, once start_ and current_ are the point.
  virtual void Press(QPoint) {}

  DrawingController& controller_;
  int tool_ = drawing::kDrawNone;  // the tool the gesture was begun with
  QPoint start_;
  QPoint current_;
};

// A rubber band from the press to the pointer while dragging, taken away again
// when the gesture is cancelled.
class BandTool : public ToolHandler {
 public:
  using ToolHandler::ToolHandler;
  void Move(QPoint p) override;
  void Cancel(bool captureLost) override;
};

// Select: a press picks the object under it (or keeps the selection it falls
// into); dragging moves the selection, or resizes a single figure by the corner
// handle pressed; dragging from empty paper selects with a rubber band; a click
// on a figure with a text opens the text box.
class SelectTool : public BandTool {
 public:
  using BandTool::BandTool;
  void Move(QPoint p) override;
  void Release(QPoint p) override;
  void Cancel(bool captureLost) override;
  void Reset() override { dragOrigin_.clear(); }

 private:
  void Press(QPoint p) override;
  // The corner handles of a selected figure, named by the corners they move.
  // kNoHandle: the press took no handle and the whole selection moves.
  enum Handle { kNoHandle, kHandleX1Y1, kHandleX2Y1, kHandleX2Y2, kHandleX1Y2 };
  // A press nearer than this to a corner, along both axes, takes its handle.
  static constexpr int kHandleReach = 8;

  static Handle HandleAt(const drawing::DrawRecord& record, QPoint p);
  // Moves the selection, or resizes it by the handle taken, to page point p.
  void DragSelection(QPoint p);

  Handle handle_ = kNoHandle;
  // Corners of the selection when a move or resize began, to undo a cancelled one.
  std::vector<std::pair<drawing::DrawRecord*, std::array<int32_t, 4>>> dragOrigin_;
};

// Line, rectangle, round rectangle, ellipse and note: a rubber band while
// dragging, the figure at the release (all but a line stay selected); a click on
// a figure with a text opens the text box.
class ShapeTool : public BandTool {
 public:
  using BandTool::BandTool;
  void Release(QPoint p) override;
};

// Pencil and highlighter: the stroke is painted as it is drawn and made into
// records of at most kStrokePiecePoints + 1 points, each sent as it is made.
class StrokeTool : public ToolHandler {
 public:
  // A stroke being drawn is made into a record, and sent, each time it passes this
  // many points; the next piece starts at its last point.
  static constexpr size_t kStrokePiecePoints = 200;

  using ToolHandler::ToolHandler;
  void Move(QPoint p) override;
  void Release(QPoint p) override;
  void Cancel(bool captureLost) override;
  void Reset() override { points_.clear(); }

 private:
  void Press(QPoint p) override;
  // The stroke's colour: the highlighter turns a black pen yellow.
  uint32_t Colour() const;
  void Finish();

  std::vector<QPoint> points_;
};

// Erase: a click deletes the object under it, a rubber band everything it meets.
class EraseTool : public BandTool {
 public:
  using BandTool::BandTool;
  void Release(QPoint p) override;
};

}  // namespace annotation
