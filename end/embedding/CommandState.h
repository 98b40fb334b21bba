// Which of the frame's commands are enabled and which are checked, from the
// frame's state alone, so that tool-bar buttons and menu items follow the commands.
#pragma once

#include <cstdint>

#include "commands/CommandIds.h"
#include "commands/FrameModes.h"

namespace commands {

// The drawing shapes of the draw-tool palette, in order, with their tools.
struct Shape {
  unsigned command;
  int tool;
  const char* label;
};
inline constexpr int kShapeCount = 8;
extern const Shape kShapes[kShapeCount];
// The shape of a command, or -1.
int ShapeOfCommand(unsigned command);

struct FrameState {
  ToolKind toolKind = ToolKind::kNone;
  int drawShape = 0;
  uint32_t penColour = 0x000000FF;
  uint32_t fillColour = 0xFFFFFFFF;
  ColourBarMode colourBarMode = ColourBarMode::kPen;
  int zoomIndex = 3;
  bool fullScreen = false;
  bool shareBarShown = false;
  bool pointerShown = false;
  bool logoMode = false;
  int currentPage = 0;  // as the index bar knows it
  int pageCount = 0;
  bool hasView = true;
};

bool IsEnabled(unsigned command, const FrameState& state);
// The main bar's image list: the draw-tool palette's pictures from index 8, the
// pen colours from 18 and the fill colours from 34, each in palette order.
inline constexpr int kPaletteImageFirst = 8;
inline constexpr int kPenImageFirst = 18;
inline constexpr int kFillImageFirst = 34;
inline constexpr int kImageCount = 50;
// The draw-tool palette's buttons, in order.
inline constexpr unsigned kDrawPaletteButtons[] = {kPencil, kHighlighter, kLine,    kNote,  kRectangle,
                                                   kRoundRect, kEllipse, kPointer, kErase, kNewBlank};
// Images shown on the draw, pen and fill buttons for the frame's state.
int DrawButtonImage(const FrameState& state);
int PenButtonImage(const FrameState& state);
int FillButtonImage(const FrameState& state);
bool IsChecked(unsigned command, const FrameState& state);

}  // namespace commands
