// DrawingController: set-up, coordinates, settings, the gesture and the pointer
// mark. The text box is in DrawingControllerText.cpp.
#include "annotation/DrawingController.h"

#include <algorithm>
#include <climits>

#include "annotation/Palette.h"
#include "controls/AnnotationTextBox.h"
#include "drawing/DrawingRenderer.h"
#include "drawing/PageDrawing.h"
#include "platform/CaptureLoop.h"
#include "platform/SurfaceWindow.h"
#include "rendering/DcSurface.h"

using drawing::DrawRecord;
using platform::DC;

namespace annotation {

namespace {

int ToInt(double value) {
  return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// A zoom of 0 would put every client pixel at infinity.
constexpr float kSmallestZoom = 0.01f;

}  // namespace

DrawingController::DrawingController(platform::SurfaceWindow* view)
    : view_(view), penColor_(kDefaultPenColor), fillColor_(kDefaultFillColor) {}

DrawingController::~DrawingController() {
  *alive_ = false;
  alive_.reset();
  if (page_) page_->SetRecordLeaving({});
  // The box is a child of the view; it goes with the controller when the view stays.
  delete edit_.data();
}

// ---- the page -------------------------------------------------------------------

void DrawingController::Attach(drawing::PageDrawing* page) {
  if (page == page_) return;
  CommitText();
  if (gesture_) {
    // The page changed under a gesture (a page turn received meanwhile): it is
    // taken back on the page it began on.
    gesture_->Cancel(/*captureLost=*/true);
    EndGesture();
  }
  if (page_) page_->SetRecordLeaving({});
  page_ = page;
  if (page_) page_->SetRecordLeaving([this](const DrawRecord* record) { RecordLeaving(record); });
}

void DrawingController::Detach() {
  DropEdit();
  EndGesture();
  if (page_) page_->SetRecordLeaving({});
  page_ = nullptr;
}

void DrawingController::EndGesture() {
  if (gesture_) gesture_->Reset();
  gesture_ = nullptr;
  gestureDc_ = nullptr;
}

// ---- settings -------------------------------------------------------------------

void DrawingController::SetTransform(int scrollX, int scrollY, float zoom) {
  scrollX_ = scrollX;
  scrollY_ = scrollY;
  zoom_ = zoom == 0.0f ? kSmallestZoom : zoom;
  if (edit_) edit_->SetEditFont(EditFont());
}

QPoint DrawingController::ToPage(int x, int y) const {
  return QPoint(ToInt(static_cast<float>(x + scrollX_) / zoom_), ToInt(static_cast<float>(y + scrollY_) / zoom_));
}

QPoint DrawingController::ToClient(int px, int py) const {
  return QPoint(ToInt(static_cast<double>(px) * zoom_ - scrollX_), ToInt(static_cast<double>(py) * zoom_ - scrollY_));
}

void DrawingController::SetTool(int tool) {
  CommitText();
  tool_ = tool;
}

void DrawingController::SetPenColor(uint32_t color) {
  penColor_ = color;
  if (page_ && page_->RecolourSelectionPen(color)) Repaint(true);
}

void DrawingController::SetFillColor(uint32_t color) {
  fillColor_ = color;
  if (page_ && page_->RecolourSelectionFill(color)) Repaint(true);
}

// ---- painting for the tools -----------------------------------------------------

void DrawingController::PaintNow(const std::function<void(drawing::DrawingRenderer&)>& paint) {
  if (!gestureDc_) return;
  rendering::DcSurface surface(*gestureDc_);
  drawing::DrawingRenderer renderer(surface);
  paint(renderer);
}

void DrawingController::Repaint(bool erase) {
  if (view_) view_->Invalidate(erase);
}

// ---- the gesture ----------------------------------------------------------------

ToolHandler* DrawingController::HandlerFor(int tool) {
  switch (tool) {
    case drawing::kDrawSelect: return &select_;
    case drawing::kDrawLine:
    case drawing::kDrawRectangle:
    case drawing::kDrawRoundRect:
    case drawing::kDrawEllipse:
    case drawing::kDrawNote: return &shapes_;
    case drawing::kDrawPencil:
    case drawing::kDrawHighlighter: return &strokes_;
    case drawing::kDrawErase: return &erase_;
    default: return nullptr;
  }
}

void DrawingController::OnLButtonDown(DC* dc, int x, int y) {
  if (tool_ == drawing::kDrawNone || !page_ || gesture_) return;
  gestureDc_ = dc;
  const QPoint p = ToPage(x, y);
  if (tool_ != drawing::kDrawSelect && !page_->Selection().empty()) {
    // Another tool's press ends the selection.
    drawing::PageDrawing& page = *page_;
    PaintNow([&](drawing::DrawingRenderer& r) { r.PaintSelectionFrames(page); });
    page.ClearSelection();
  }
  if (edit_ && edit_->isVisible()) {
    // The first press after typing only commits the text.
    CommitText();
    gestureDc_ = nullptr;
    return;
  }
  if (tool_ == drawing::kDrawText) {
    OpenTextBoxAt(QPoint(p.x(), p.y() - kNewTextRaise));
    gestureDc_ = nullptr;
    return;
  }
  ToolHandler* const handler = HandlerFor(tool_);
  if (!handler) {
    gestureDc_ = nullptr;
    return;
  }
  gesture_ = handler;
  handler->Begin(tool_, p);
  if (!view_) {
    EndGesture();
    return;
  }
  const std::weak_ptr<bool> alive = alive_;
  const platform::CaptureEnd end = platform::TrackMouseCapture(
      view_, [this, alive](QPoint m) { if (!alive.expired()) OnMouseMove(m.x(), m.y()); },
      [this, alive](QPoint m) { if (!alive.expired()) OnLButtonUp(m.x(), m.y()); });
  if (alive.expired()) return;  // the view went away during the gesture
  // A gesture whose page went meanwhile was ended then.
  if (gesture_ == handler && end != platform::CaptureEnd::kReleased)
    handler->Cancel(end == platform::CaptureEnd::kLost);
  EndGesture();
}

void DrawingController::OnMouseMove(int x, int y) {
  if (!gesture_) return;
  if (view_) {
    x = std::clamp(x, 0, view_->width());
    y = std::clamp(y, 0, view_->height());
  }
  gesture_->Move(ToPage(x, y));
}

void DrawingController::OnLButtonUp(int x, int y) {
  if (!gesture_) return;
  const QPoint p = ToPage(x, y);
  gesture_->Release(QPoint(std::max(0, p.x()), std::max(0, p.y())));
}

// ---- the pointer mark -----------------------------------------------------------

void DrawingController::TogglePointer(DC* dc) {
  if (!page_) return;
  if (!page_->IsPointerShown()) {
    const QPoint p = ToPage(drawing::kPointerMarkStart, drawing::kPointerMarkStart);
    page_->ShowPointer(p.x(), p.y());
    if (dc) {
      rendering::DcSurface surface(*dc);
      drawing::DrawingRenderer(surface).PaintPointerMark(p.x(), p.y());
    }
    return;
  }
  if (view_) {
    const DrawRecord& mark = page_->OwnPointer();
    const QPoint a = ToClient(mark.x1, mark.y1);
    const QPoint b = ToClient(mark.x2, mark.y2);
    // The mark keeps its own size at every zoom: that area goes too.
    const QRect area =
        QRect(a, b).normalized().united(QRect(a, rendering::DefaultPointerIcon().image.size()));
    view_->InvalidateRect(area, true);
  }
  page_->HidePointer();
}

void DrawingController::DeleteSelected() {
  if (page_ && page_->DeleteSelected()) Repaint(true);
}

}  // namespace annotation
