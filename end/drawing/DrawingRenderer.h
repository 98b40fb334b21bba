// DrawingRenderer: the drawing rules. How each kind of record looks, the pointer
// mark, the frames of selected objects and the rubber bands of a gesture, painted
// on any PaintSurface: the page view, the image export and pgx paint through it.
#pragma once

#include <QPoint>
#include <cstdint>

#include "drawing/DrawGeometry.h"
#include "drawing/DrawRecord.h"
#include "drawing/PaintSurface.h"

namespace drawing {

class PageDrawing;

// The font of annotation text at zoom 1, also that of the box it is typed in.
inline constexpr TextFont kAnnotationFont{"宋体", 320};
// Figures and pencil strokes are drawn this wide, highlighter strokes wider (page
// units).
inline constexpr int kPenWidth = 2;
inline constexpr int kHighlighterWidth = 8;
// Colours of the rubber bands: selecting and erasing, and drawing a figure; and of
// selection frames.
inline constexpr uint32_t kBandYellow = 0x0000FFFF;
inline constexpr uint32_t kBandCyan = 0x00FFFF00;
// How far the corner marks of a selection frame reach in.
inline constexpr int kHandleMarkLength = 8;

class DrawingRenderer {
 public:
  explicit DrawingRenderer(PaintSurface& surface) : surface_(surface) {}

  // The page as the view shows it: the records oldest first, the participant's
  // pointer mark when shown, and the frames of the selection.
  void PaintPage(const PageDrawing& page);
  // The page as every participant sees it: the records and the participant's
  // pointer mark when shown, without the local selection (exports).
  void PaintShared(const PageDrawing& page);
  void PaintRecords(const PageDrawing& page);
  void PaintRecord(const DrawRecord& record);

  // Bands and frames are drawn with the XOR mix: drawing one again takes it away.
  // The frame of a selected object of `kind` at rectangle a, then at b (kNoFrame
  // paints nothing visible); strokes and pointers get no corner marks.
  void PaintFrames(int kind, const PageRect& a, const PageRect& b);
  // The frames of every selected object, the most recently selected first.
  void PaintSelectionFrames(const PageDrawing& page);
  // The rubber band of `tool`'s gesture from `start` to `to`.
  void PaintBand(int tool, QPoint start, QPoint to);

  // A piece of a stroke being drawn with `tool` (pencil or highlighter).
  void PaintStrokeSegment(int tool, uint32_t colour, QPoint from, QPoint to);
  void PaintPointerMark(int x, int y) { surface_.PointerMark(x, y); }

 private:
  PaintSurface& surface_;
};

}  // namespace drawing
