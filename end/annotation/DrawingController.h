// DrawingController: a page's drawing under the user's hands, for one view. It
// runs the mouse gesture of the current tool (each tool's part is a ToolHandler),
// the text box in which annotation text is typed, and the participant's pointer
// mark; it edits the page's PageDrawing, which announces every change, and paints
// what a gesture changes at once on the gesture's device context (bands and frames
// with the XOR mix), leaving the rest to the view's next paint.
//
// Positions given to the gesture operations are client pixels of the view; they
// are turned into page units with the transform given by SetTransform.
#pragma once

#include <QPoint>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "annotation/ToolHandlers.h"
#include "drawing/DrawGeometry.h"
#include "drawing/DrawRecord.h"
#include "platform/DC.h"

class AnnotationTextBox;

namespace drawing {
class DrawingRenderer;
class PageDrawing;
}  // namespace drawing

namespace platform {
class SurfaceWindow;
}

namespace annotation {

class DrawingController {
 public:
  // `view` (may be null) is the window the page is shown in: gestures capture its
  // mouse, the text box is its child, and what changes is shown by invalidating it.
  explicit DrawingController(platform::SurfaceWindow* view);
  ~DrawingController();
  DrawingController(const DrawingController&) = delete;
  DrawingController& operator=(const DrawingController&) = delete;

  // ---- The page ----
  // Edits `page` from now on (null: none). A text being typed goes to the page it
  // was typed on first.
  void Attach(drawing::PageDrawing* page);
  // The page is going away: a text being typed and a gesture under way are
  // dropped, and nothing is edited until the next Attach.
  void Detach();
  drawing::PageDrawing* Page() const { return page_; }

  // ---- Settings ----
  void SetTransform(int scrollX, int scrollY, float zoom);
  QPoint ToPage(int x, int y) const;
  QPoint ToClient(int px, int py) const;
  // Commits a text being typed, then takes the tool (a drawing::DrawKind).
  void SetTool(int tool);
  int Tool() const { return tool_; }
  // The colours of new objects; the selected ones take them too.
  void SetPenColor(uint32_t color);
  void SetFillColor(uint32_t color);
  uint32_t PenColor() const { return penColor_; }
  uint32_t FillColor() const { return fillColor_; }

  // ---- Input ----
  // A press of the left button: runs the current tool's whole gesture, tracking
  // the mouse until the release. `dc` (may be null) paints on the view with the
  // page mapping.
  void OnLButtonDown(platform::DC* dc, int x, int y);
  // Shows or hides the participant's pointer mark.
  void TogglePointer(platform::DC* dc);
  void DeleteSelected();

  // ---- The text box ----
  // Commits a text being typed into the page.
  void CommitText();
  // The text box, made now if it was not yet (null without a view).
  AnnotationTextBox* EditBox();
  // The object whose text is in the box; null while a new text is typed.
  drawing::DrawRecord* EditedRecord() const { return editedRecord_; }

  // ---- For the tools ----
  // Paints on the gesture's device context, when there is one.
  bool CanPaintNow() const { return gestureDc_ != nullptr; }
  void PaintNow(const std::function<void(drawing::DrawingRenderer&)>& paint);
  // Has the view paint itself again (with erase: the background first).
  void Repaint(bool erase);
  // Opens the text box over `record`'s text at `rect` (page units), or for a new
  // text there when `record` is null.
  void OpenEditBox(drawing::DrawRecord* record, const drawing::PageRect& rect, uint32_t textColor);

 private:
  // The box for a new text opens with its top this far above the press, this wide
  // and this high (page units).
  static constexpr int kNewTextRaise = 8;
  static constexpr int kNewTextWidth = 100;
  static constexpr int kNewTextHeight = 60;
  // The box's frame (client pixels) is not part of a new text's rectangle.
  static constexpr int kTextBoxBorder = 1;

  // Moves are kept inside the view; the release is kept at page coordinates 0 and
  // above.
  void OnMouseMove(int x, int y);
  void OnLButtonUp(int x, int y);
  ToolHandler* HandlerFor(int tool);
  void EndGesture();
  platform::Font EditFont() const;

  // DrawingControllerText.cpp
  // Opens the box for the text tool's press at page point `corner`: over the text
  // of the object there, or for a new text.
  void OpenTextBoxAt(QPoint corner);
  void HideEditBox();
  void DropEdit();
  void RecordLeaving(const drawing::DrawRecord* record);

  platform::SurfaceWindow* view_;
  drawing::PageDrawing* page_ = nullptr;

  int tool_ = drawing::kDrawNone;
  uint32_t penColor_;
  uint32_t fillColor_;
  int scrollX_ = 0, scrollY_ = 0;
  float zoom_ = 1.0f;

  // The gesture under way: its tool's handler and device context.
  SelectTool select_{*this};
  ShapeTool shapes_{*this};
  StrokeTool strokes_{*this};
  EraseTool erase_{*this};
  ToolHandler* gesture_ = nullptr;
  platform::DC* gestureDc_ = nullptr;

  QPointer<AnnotationTextBox> edit_;  // a child of the view
  drawing::DrawRecord* editedRecord_ = nullptr;

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace annotation
