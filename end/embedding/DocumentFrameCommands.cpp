// The frame's commands: tools, colours, zoom, pages, full screen and closing, as
// the tool bars, menus, the view's context menu and keys issue them.
#include "annotation/Palette.h"
#include "drawing/DrawRecord.h"
#include "embedding/CommandState.h"
#include "embedding/DocumentFrame.h"
#include "folio.h"
#include "viewer/PageView.h"

using namespace commands;

// Tools are set only on the active view; with none this does nothing, while callers still record
// toolKind_.
void DocumentFrame::SetViewTool(int tool) {
  if (activeView_) activeView_->SetTool(tool);
}

void DocumentFrame::SelectShape(int shape) {
  // Choosing the shape already in use does nothing, so a second press on the same palette button
  // leaves the tool on.
  if (toolKind_ == ToolKind::kShape && drawShape_ == shape) return;
  SetViewTool(kShapes[shape].tool);
  toolKind_ = ToolKind::kShape;
  drawShape_ = shape;
}

// Sets the frame's zoom index, then asks the active view for that zoom and reports it (true);
// kZoomOut adds one to the current index and kZoomIn subtracts one.
void DocumentFrame::GiveZoom(int index) {
  zoomIndex_ = index;
  if (activeView_) activeView_->SetZoom(index, true);
}

void DocumentFrame::OnCommand(unsigned command) {
  // A disabled button or menu item issues nothing; the same holds for anyone else.
  if (!IsEnabled(command, CommandState())) return;
  // Shape, pen-palette and fill-palette commands are each recognised by a lookup that returns a
  // non-negative index; they are handled before the switch and return at once.
  if (const int shape = ShapeOfCommand(command); shape >= 0) {
    SelectShape(shape);
    return;
  }
  if (const int entry = PenEntryOfCommand(command); entry >= 0) {
    // The colour palette: pen or fill as the colour-bar mode says.
    if (colourBarMode_ == ColourBarMode::kPen) {
      penColour_ = PenColorFromPalette(entry);
      if (activeView_) activeView_->SetPenColour(penColour_);
    } else {
      fillColour_ = FillColorFromPalette(entry);
      if (activeView_) activeView_->SetFillColour(fillColour_);
    }
    return;
  }
  // Fill palette entries set the fill colour whatever the colour-bar mode.
  if (const int entry = FillEntryOfCommand(command); entry >= 0) {
    fillColour_ = FillColorFromPalette(entry);
    if (activeView_) activeView_->SetFillColour(fillColour_);
    return;
  }
  // Taken once for the cases below; each command that needs a view does nothing without one.
  PageView* view = activeView_;
  switch (command) {
    // Select, Draw and Text toggle: a second press of the current tool's command sets toolKind_ to
    // kNone and clears the view's tool with -1.
    case kSelect:
      if (toolKind_ != ToolKind::kSelect) {
        toolKind_ = ToolKind::kSelect;
        SetViewTool(drawing::kDrawSelect);
      } else {
        toolKind_ = ToolKind::kNone;
        SetViewTool(-1);
      }
      break;
    case kDraw:
      // Draw goes back to the last chosen shape kept in drawShape_, so the shape survives
      // switching to other tools.
      if (toolKind_ == ToolKind::kShape) {
        toolKind_ = ToolKind::kNone;
        SetViewTool(-1);
      } else {
        toolKind_ = ToolKind::kShape;
        SetViewTool(kShapes[drawShape_].tool);
      }
      break;
    case kText:
      if (toolKind_ == ToolKind::kText) {
        toolKind_ = ToolKind::kNone;
        SetViewTool(-1);
      } else {
        toolKind_ = ToolKind::kText;
        SetViewTool(drawing::kDrawText);
      }
      break;
    // The pointer tool is set and then replaced by the select tool in the same step, leaving
    // toolKind_ as kSelect.
    case kPointer:
      SetViewTool(drawing::kDrawPointer);
      toolKind_ = ToolKind::kSelect;
      SetViewTool(drawing::kDrawSelect);
      break;
    // Opens or reuses the blank drawing tab; the null argument means no drawing is loaded onto its
    // page.
    case kNewBlank:
      OpenDocument(FOLIO_OPEN_DRAWING, nullptr);
      break;
    // Pressing the colour buttons themselves re-applies the stored colour to the view rather than
    // changing it.
    case kPenColour:
      if (view) view->SetPenColour(penColour_);
      break;
    case kFillColour:
      if (view) view->SetFillColour(fillColour_);
      break;
    // true: for a presenter with a view the new state is also sent on through the view.
    case kFullScreen:
      ToggleFullScreen(true);
      break;
    case kZoomOut:
      GiveZoom(zoomIndex_ + 1);
      break;
    case kZoomIn:
      GiveZoom(zoomIndex_ - 1);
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
      // confirmClose_ decides whether the view may ask before its document is closed.
      CloseCurrentTab(confirmClose_);
      break;
    case kShareBar:
      ToggleShareBar();
      break;
    case kShareWindow:
      ShareWindowUnderPush();
      break;
    case kCut:
      break;
    case kPaste:
      if (view) view->PrintTestPage();
      break;
    default:
      break;
  }
}

// A snapshot of everything the enable and check rules read; the view-dependent fields are set only
// when there is an active view and otherwise keep FrameState's defaults.
commands::FrameState DocumentFrame::CommandState() const {
  commands::FrameState state;
  state.toolKind = toolKind_;
  state.drawShape = drawShape_;
  state.penColour = penColour_;
  state.fillColour = fillColour_;
  state.colourBarMode = colourBarMode_;
  state.zoomIndex = zoomIndex_;
  state.fullScreen = fullScreen_;
  state.shareBarShown = shareBarShown_;
  state.hasView = activeView_ != nullptr;
  if (activeView_) {
    state.pointerShown = activeView_->IsPointerShown();
    state.logoMode = activeView_->IsLogoMode();
    state.currentPage = activeView_->CurrentPage();
    state.pageCount = activeView_->PageCount();
  }
  return state;
}
