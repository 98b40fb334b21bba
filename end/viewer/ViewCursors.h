// The page view's cursors, drawn by us: the hand (no tool), the pen (line, pencil,
// highlighter), the shape cross (rectangles, ellipse, note) and the eraser.
#pragma once

#include <QCursor>

namespace viewer {

// The cursor over the page for a view tool (-1: no tool, the hand).
QCursor CursorForTool(int tool);

}  // namespace viewer
