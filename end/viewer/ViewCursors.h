// The page view's cursors, drawn by us: the hand (no tool), the pen (line, pencil,
// highlighter), the shape cross (rectangles, ellipse, note) and the eraser.
#pragma once

#include <QCursor>

namespace viewer {

// A view's tool when it has none: the mouse pans the page.
inline constexpr int kNoTool = -1;

// The cursor over the page for a view tool (kNoTool: the hand).
QCursor CursorForTool(int tool);

}  // namespace viewer
