// The frame's commands: tools, colours, zoom, pages, full screen and closing, as
// the tool bars, menus, the view's context menu and keys issue them.
#include "annotation/DrawRecord.h"
#include "annotation/Palette.h"
#include "embedding/MainFrm.h"
#include "folio.h"
#include "viewer/LumenView.h"

namespace {

// Each entry pairs a command with the view tool it selects; OnCommand finds the entry by its
// command, and SelectShape stores the entry's index in drawShape_, which then indexes kShapes.
struct Shape {
  unsigned command;
  int tool;
};
// The drawing shapes in the order of the draw-tool palette; the draw button
// remembers the last one.
constexpr Shape kShapes[] = {
    {32818, kDrawPencil},    {32823, kDrawFluorePen}, {32827, kDrawLine},    {32822, kDrawPostil},
    {32824, kDrawRectangle}, {32826, kDrawRoundRect}, {32825, kDrawEllipse}, {32878, kDrawErase},
};

// Fixed command ids that OnCommand handles in its switch after the shape and palette lookups have
// not matched.
enum Command : unsigned {
  kSave = 57604,
  kFullScreen = 32773,
  kSelect = 32779,
  kDraw = 32772,
  kText = 32775,
  kPointer = 32774,
  kNewBlank = 32882,
  kPenColourButton = 32777,
  kFillColourButton = 32849,
  kZoomOut = 32791,
  kZoomIn = 32776,
  kOriginalSize = 32794,
  kFitWidth = 32796,
  kFitHeight = 32795,
  kPrevPage = 32781,
  kNextPage = 32782,
  kFirstPage = 32799,
  kLastPage = 32800,
  kCloseTab = 32783,
};

// Zoom indices 0 to 8 are the percentage entries of the zoom list, from 400% down to 40%, so
// zooming out raises the index; larger indices are fit modes.
constexpr int kLastFixedZoom = 8;

}  // namespace

void CMainFrame::SetViewTool(int tool) {
  if (activeView_) activeView_->SetTool(tool);
}

// toolKind_ is 1 for drawing, 0 for select, 2 for text and -1 for no tool. Choosing the shape that
// is already active returns early so the view's tool is not set again. shape must be a valid index
// into kShapes.
void CMainFrame::SelectShape(int shape) {
  if (toolKind_ == 1 && drawShape_ == shape) return;
  SetViewTool(kShapes[shape].tool);
  toolKind_ = 1;
  drawShape_ = shape;
}

// The index is stored even when no view is active, so later zoom steps start from it.
void CMainFrame::GiveZoom(int index) {
  zoomIndex_ = index;
  if (activeView_) activeView_->SetZoom(index, true);
}

// Lookups run in order: draw shapes, then pen-palette entries, then fill-palette entries, then the
// fixed commands; an unknown command does nothing.
void CMainFrame::OnCommand(unsigned command) {
  for (int i = 0; i < static_cast<int>(std::size(kShapes)); ++i) {
    if (kShapes[i].command == command) {
      SelectShape(i);
      return;
    }
  }
  if (const int entry = PenEntryOfCommand(command); entry >= 0) {
    // The colour palette: pen or fill as the colour-bar mode says.
    if (colourBarMode_ == 1) {
      penColour_ = PenColorFromPalette(entry);
      if (activeView_) activeView_->SetPenColour(penColour_);
    } else {
      fillColour_ = FillColorFromPalette(entry);
      if (activeView_) activeView_->SetFillColour(fillColour_);
    }
    return;
  }
  if (const int entry = FillEntryOfCommand(command); entry >= 0) {
    fillColour_ = FillColorFromPalette(entry);
    if (activeView_) activeView_->SetFillColour(fillColour_);
    return;
  }
  CLumenView* view = activeView_;
  switch (command) {
    // Select, Draw and Text toggle: pressing the active one again leaves no tool (-1).
    case kSelect:
      if (toolKind_ != 0) {
        toolKind_ = 0;
        SetViewTool(kDrawSelect);
      } else {
        toolKind_ = -1;
        SetViewTool(-1);
      }
      break;
    case kDraw:
      if (toolKind_ == 1) {
        toolKind_ = -1;
        SetViewTool(-1);
      } else {
        toolKind_ = 1;
        // Draw brings back the last chosen shape, not always the first.
        SetViewTool(kShapes[drawShape_].tool);
      }
      break;
    case kText:
      if (toolKind_ == 2) {
        toolKind_ = -1;
        SetViewTool(-1);
      } else {
        toolKind_ = 2;
        SetViewTool(kDrawText);
      }
      break;
    case kPointer:
      SetViewTool(kDrawPointer);
      toolKind_ = 0;
      SetViewTool(kDrawSelect);
      break;
    case kNewBlank:
      OpenDocument(FOLIO_OPEN_DRAWING, nullptr);
      break;
    case kPenColourButton:
      // These buttons reapply the stored colour to the view without changing it.
      if (view) view->SetPenColour(penColour_);
      break;
    case kFillColourButton:
      if (view) view->SetFillColour(fillColour_);
      break;
    case kFullScreen:
      ToggleFullScreen(true);
      break;
    case kZoomOut:
      // For example index 3 (100%) becomes 4 (90%); at 8 or in a fit mode nothing happens.
      if (zoomIndex_ < kLastFixedZoom) GiveZoom(zoomIndex_ + 1);
      break;
    case kZoomIn:
      // For example index 4 becomes 3; at 0 or in a fit mode (index above 8) nothing happens.
      if (zoomIndex_ > 0 && zoomIndex_ <= kLastFixedZoom) GiveZoom(zoomIndex_ - 1);
      break;
    case kOriginalSize:
      GiveZoom(viewer::kZoomOriginal);
      break;
    case kFitWidth:
      GiveZoom(viewer::kZoomFitWidth);
      break;
    case kFitHeight:
      GiveZoom(viewer::kZoomFitHeight);
      break;
    case kPrevPage:
      if (view) view->PrevPage();
      break;
    case kNextPage:
      if (view) view->NextPage();
      break;
    case kFirstPage:
      if (view) view->FirstPage();
      break;
    case kLastPage:
      if (view) view->LastPage();
      break;
    case kSave:
      if (view) view->SaveCommand();
      break;
    case kCloseTab:
      CloseCurrentTab(confirmClose_);
      break;
    default:
      break;
  }
}
