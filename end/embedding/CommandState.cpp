/*
 * Derives tool-bar and menu state from a FrameState snapshot alone. It works out enabled flags
 * from the zoom index and page position, and checked flags from the tool, shape, colours and bar
 * mode. It also picks the images for the draw, pen and fill buttons. kShapes ties each shape
 * command to its drawing tool and label, and a shape's index in it is the drawShape value the
 * state holds.
 */
#include "embedding/CommandState.h"

#include "annotation/Palette.h"
#include "drawing/DrawRecord.h"

namespace commands {

// The order is the drawShape numbering, so reordering changes which shape a stored index means.
// Every command here also appears in kDrawPaletteButtons.
const Shape kShapes[kShapeCount] = {
    {kPencil, drawing::kDrawPencil, "Pen"},          {kHighlighter, drawing::kDrawHighlighter, "荧光笔"},
    {kLine, drawing::kDrawLine, "画直线"},           {kNote, drawing::kDrawNote, "气泡标注"},
    {kRectangle, drawing::kDrawRectangle, "矩形"},   {kRoundRect, drawing::kDrawRoundRect, "圆角矩形"},
    {kEllipse, drawing::kDrawEllipse, "椭圆"},       {kErase, drawing::kDrawErase, "删除对象"},
};

namespace {
// Zoom out is enabled only below index 8. Zoom in is enabled only for indices 1 to 8, so at 9 or
// 10 (fit width, fit height) neither is enabled.
constexpr int kLastFixedZoom = 8;
}  // namespace

int ShapeOfCommand(unsigned command) {
  for (int i = 0; i < kShapeCount; ++i)
    if (kShapes[i].command == command) return i;
  return -1;
}

bool IsEnabled(unsigned command, const FrameState& s) {
  switch (command) {
    case kZoomOut: return s.zoomIndex < kLastFixedZoom;
    case kZoomIn: return s.zoomIndex >= 1 && s.zoomIndex <= kLastFixedZoom;
    case kPrevPage:
    case kFirstPage: return s.currentPage > 0;
    case kNextPage:
    // With no pages, 0 < -1 is false, so next and last stay disabled.
    case kLastPage: return s.currentPage < s.pageCount - 1;
    case kSave: return s.hasView && !s.logoMode;
    default: return true;
  }
}

int DrawButtonImage(const FrameState& s) {
  // An out-of-range drawShape falls back to shape 0. Example: drawShape 7 is kErase, which sits at
  // position 8 in the palette, giving image 8 + 8 = 16.
  const unsigned command = kShapes[s.drawShape >= 0 && s.drawShape < kShapeCount ? s.drawShape : 0].command;
  int position = 0;
  for (unsigned button : kDrawPaletteButtons) {
    if (button == command) break;
    ++position;
  }
  return kPaletteImageFirst + position;
}

int PenButtonImage(const FrameState& s) {
  for (int i = 0; i < kPaletteSize; ++i)
    if (PenEntryChecked(i, s.penColour)) return kPenImageFirst + i;
  // No matching entry shows the first pen image.
  return kPenImageFirst;
}

int FillButtonImage(const FrameState& s) {
  for (int i = 0; i < kPaletteSize; ++i)
    if (FillEntryChecked(i, s.fillColour)) return kFillImageFirst + i;
  return kFillImageFirst + 3;  // no fill shows as the empty swatch
}

bool IsChecked(unsigned command, const FrameState& s) {
  // A shape button is checked only while the shape tool is active, not merely because it is the
  // remembered shape.
  if (const int shape = ShapeOfCommand(command); shape >= 0) return s.toolKind == ToolKind::kShape && s.drawShape == shape;
  // A pen-entry command reflects the pen or the fill colour, depending on which the colour bar
  // currently edits.
  if (const int entry = PenEntryOfCommand(command); entry >= 0)
    return s.colourBarMode == ColourBarMode::kPen ? PenEntryChecked(entry, s.penColour) : FillEntryChecked(entry, s.fillColour);
  if (const int entry = FillEntryOfCommand(command); entry >= 0) return FillEntryChecked(entry, s.fillColour);
  switch (command) {
    case kSelect: return s.toolKind == ToolKind::kSelect;
    case kDraw: return s.toolKind == ToolKind::kShape;
    case kText: return s.toolKind == ToolKind::kText;
    case kPointer: return s.pointerShown;
    case kFullScreen: return s.fullScreen;
    case kOriginalSize: return s.zoomIndex == 3;
    case kFitWidth: return s.zoomIndex == 9;
    case kFitHeight: return s.zoomIndex == 10;
    case kShareBar: return s.shareBarShown;
    default: return false;
  }
}

}  // namespace commands
