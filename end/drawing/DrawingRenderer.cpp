/*
 * Turns drawing records and editing gestures into calls on a PaintSurface. Every paint method
 * brackets its work with Save and Restore, so pen, fill and mix settings do not carry over to the
 * next call. Records paint with their own colours and a pen width chosen by kind. Rubber bands and
 * selection frames use XOR and fixed colours, so drawing one again removes it. PaintPage paints
 * the page's objects oldest first, then the pointer mark, then the selection frames on top.
 */
#include "drawing/DrawingRenderer.h"

#include <algorithm>

#include "drawing/PageDrawing.h"

namespace drawing {

namespace {
// Highlighter strokes are 8 page units wide; every other kind is 2.
int PenWidthOf(int kind) { return kind == kDrawHighlighter ? kHighlighterWidth : kPenWidth; }
}  // namespace

void DrawingRenderer::PaintPage(const PageDrawing& page) {
  PaintShared(page);
  PaintSelectionFrames(page);
}

void DrawingRenderer::PaintShared(const PageDrawing& page) {
  PaintRecords(page);
  // The local pointer mark is not among Objects(), so it is painted separately, after and above
  // the records.
  if (page.IsPointerShown()) PaintPointerMark(page.OwnPointer().x1, page.OwnPointer().y1);
}

void DrawingRenderer::PaintRecords(const PageDrawing& page) {
  for (const auto& r : page.Objects()) PaintRecord(*r);
}

void DrawingRenderer::PaintRecord(const DrawRecord& r) {
  surface_.Save();
  surface_.SetPen(LineStyle::kSolid, PenWidthOf(r.kind), r.pen);
  surface_.SetFill(r.fill);
  // Lines use the raw corners because their direction matters. Box shapes use the normalised
  // rectangle, so a drag up or to the left still has positive size.
  const PageRect n = Normalised(r.x1, r.y1, r.x2, r.y2);
  switch (r.kind) {
    case kDrawLine: surface_.Line(QPoint(r.x1, r.y1), QPoint(r.x2, r.y2)); break;
    case kDrawRectangle: surface_.Rectangle(n); break;
    case kDrawRoundRect: surface_.RoundRect(n, RoundCorner(n)); break;
    case kDrawEllipse: surface_.Ellipse(n); break;
    case kDrawNote: {
      const auto points = NotePoints(r.x1, r.y1, r.x2, r.y2);
      surface_.Polygon(points.data(), static_cast<int>(points.size()));
      break;
    }
    case kDrawPencil:
    case kDrawHighlighter: {
      const std::vector<QPoint> points = r.StrokePoints();
      // The mask mix applies only to highlighters; Restore at the end keeps it from reaching the
      // next record.
      if (r.kind == kDrawHighlighter) surface_.SetMix(Mix::kMask);
      surface_.Polyline(points.data(), static_cast<int>(points.size()));
      break;
    }
    case kDrawPointer: surface_.PointerMark(r.x1, r.y1); break;
    default: break;
  }
  PageRect area;
  // A stroke's tail holds points, never text. Other kinds show text only when PaintTextArea gives
  // them an area, and the copy mix is set explicitly for it.
  if (!r.tail.empty() && !r.IsStroke() && PaintTextArea(r, &area)) {
    const std::string text = r.Text();
    if (!text.empty()) {
      surface_.SetMix(Mix::kCopy);
      surface_.Text(text, area, kAnnotationFont, r.pen);
    }
  }
  surface_.Restore();
}

void DrawingRenderer::PaintBand(int tool, QPoint start, QPoint to) {
  surface_.Save();
  // Selecting and erasing bands are yellow, figure bands cyan; only the line band is solid, the
  // others dotted.
  const uint32_t colour = (tool == kDrawSelect || tool == kDrawErase) ? kBandYellow : kBandCyan;
  surface_.SetPen(tool == kDrawLine ? LineStyle::kSolid : LineStyle::kDotted, 1, colour);
  surface_.SetFill(kNoFill);
  surface_.SetMix(Mix::kXor);
  const PageRect n = Normalised(start.x(), start.y(), to.x(), to.y());
  switch (tool) {
    case kDrawSelect:
    case kDrawRectangle:
    case kDrawErase: surface_.Rectangle(n); break;
    case kDrawLine: surface_.Line(start, to); break;
    case kDrawRoundRect: surface_.RoundRect(n, RoundCorner(n)); break;
    case kDrawEllipse: surface_.Ellipse(n); break;
    case kDrawNote: {
      // A note band is an open polyline of the note outline rather than a filled polygon, so
      // drawing it again with XOR removes it.
      const auto points = NotePoints(start.x(), start.y(), to.x(), to.y());
      surface_.Polyline(points.data(), static_cast<int>(points.size()));
      break;
    }
    default: break;
  }
  surface_.Restore();
}

void DrawingRenderer::PaintStrokeSegment(int tool, uint32_t colour, QPoint from, QPoint to) {
  surface_.Save();
  surface_.SetPen(LineStyle::kSolid, PenWidthOf(tool), colour);
  if (tool == kDrawHighlighter) surface_.SetMix(Mix::kMask);
  surface_.Line(from, to);
  surface_.Restore();
}

void DrawingRenderer::PaintFrames(int kind, const PageRect& a, const PageRect& b) {
  surface_.Save();
  surface_.SetPen(LineStyle::kDotted, 1, kBandCyan);
  surface_.SetFill(kNoFill);
  surface_.SetMix(Mix::kXor);
  for (const PageRect& f : {a, b}) {
    surface_.Rectangle(f);
    if (kind == kDrawPencil || kind == kDrawHighlighter || kind == kDrawPointer) continue;
    // Marks are capped at the frame's size. For example, a frame 5 units wide gets marks 5 long
    // instead of 8, so they do not reach past the opposite edge.
    const int mx = static_cast<int>(std::min<int64_t>(kHandleMarkLength, f.Width()));
    const int my = static_cast<int>(std::min<int64_t>(kHandleMarkLength, f.Height()));
    const int l = f.left, t = f.top, r = f.right, b = f.bottom;
    const int lx = ShiftCoordinate(l, mx), rx = ShiftCoordinate(r, -mx);
    const int ty = ShiftCoordinate(t, my), by = ShiftCoordinate(b, -my);
    // Each mark is an L of three points at one corner, in the order top left, bottom right, top
    // right, bottom left, each leg running inward from the edges.
    const QPoint marks[4][3] = {
        {{lx, t}, {lx, ty}, {l, ty}},
        {{r, by}, {rx, by}, {rx, b}},
        {{r, ty}, {rx, ty}, {rx, t}},
        {{l, by}, {lx, by}, {lx, b}},
    };
    for (const auto& mark : marks) surface_.Polyline(mark, 3);
  }
  surface_.Restore();
}

void DrawingRenderer::PaintSelectionFrames(const PageDrawing& page) {
  const auto& selection = page.Selection();
  // Reverse order paints the most recently selected first. kNoFrame as the second rectangle makes
  // each call draw a single frame.
  for (auto it = selection.rbegin(); it != selection.rend(); ++it)
    PaintFrames((*it)->kind, TestRect(**it), kNoFrame);
}

}  // namespace drawing
