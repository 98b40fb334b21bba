// CCoolDraw, painting: the records, rubber bands, live stroke segments and the
// frames of selected objects. Bands and frames are drawn with the XOR mix, so that
// drawing one twice takes it away.
#include <algorithm>

#include "annotation/CoolDraw.h"
#include "annotation/Palette.h"

using platform::Brush;
using platform::DC;
using platform::Pen;

namespace {
// Figures and pencil strokes are drawn this wide, fluorescent strokes wider
// (page units).
constexpr int kPenWidth = 2;
// Highlighter strokes are drawn with this width in page units.
constexpr int kHighlighterWidth = 8;

int PenWidthOf(int kind) { return kind == kDrawHighlighter ? kHighlighterWidth : kPenWidth; }
}  // namespace

// Records paint in list order, so later ones cover earlier ones. The own pointer mark is not in
// the list and is painted after them, with the selection frames last.
void CCoolDraw::Draw(DC* dc) {
  for (const auto& r : objects_) DrawObject(dc, *r);
  if (IsPointerShown() && hasPointerIcon_) dc->DrawIcon(ownPointer_.x1, ownPointer_.y1, pointerIcon_);
  DrawSelectionFrames(dc);
}

void CCoolDraw::DrawObject(DC* dc, const DrawRecord& r) {
  dc->Save();
  dc->SelectPen(Pen{platform::PS_SOLID, PenWidthOf(r.kind), r.pen});
  // kNoFill selects a null brush, so only the outline is drawn.
  dc->SelectBrush(r.fill == kNoFill ? Brush::Null() : Brush::Solid(r.fill));
  dc->SetTextColor(r.pen);
  // A line uses its raw endpoints to keep its direction, while the boxed figures use the
  // normalised rectangle.
  const PageRect n = Normalised(r.x1, r.y1, r.x2, r.y2);
  switch (r.kind) {
    case kDrawLine:
      dc->MoveTo(r.x1, r.y1);
      dc->LineTo(r.x2, r.y2);
      break;
    case kDrawRectangle: dc->Rectangle(n.left, n.top, n.right, n.bottom); break;
    case kDrawRoundRect: {
      const int e = RoundCorner(n);
      dc->RoundRect(n.left, n.top, n.right, n.bottom, e, e);
      break;
    }
    case kDrawEllipse: dc->Ellipse(n.left, n.top, n.right, n.bottom); break;
    case kDrawNote: {
      const auto points = NotePoints(r.x1, r.y1, r.x2, r.y2);
      dc->Polygon(points.data(), static_cast<int>(points.size()));
      break;
    }
    case kDrawPencil:
    case kDrawHighlighter: {
      const std::vector<QPoint> points = r.StrokePoints();
      // R2_MASKPEN ANDs the pen with what is already on screen, so dark content under a
      // highlighter stroke stays visible.
      if (r.kind == kDrawHighlighter) dc->SetROP2(platform::R2_MASKPEN);
      dc->Polyline(points.data(), static_cast<int>(points.size()));
      break;
    }
    case kDrawPointer:
      if (hasPointerIcon_) dc->DrawIcon(r.x1, r.y1, pointerIcon_);
      break;
    default: break;
  }
  PageRect area;
  // Text is painted only for non-stroke records with a tail and a text area. Copy mode is set so
  // the text is not mixed like the strokes.
  if (!r.tail.empty() && !r.IsStroke() && PaintTextArea(r, &area)) {
    const std::string text = r.Text();
    if (!text.empty()) {
      dc->SetBkMode(platform::TRANSPARENT);
      dc->SetROP2(platform::R2_COPYPEN);
      dc->SelectFont(textFont_);
      dc->DrawText(text, area.ToQRect(), platform::DT_WORDBREAK);
    }
  }
  dc->Restore();
}

// Draws the band from start_ to `to` under XOR. Select and erase use yellow, other tools cyan, and
// the line tool is solid while the others are dotted.
void CCoolDraw::DrawBandFigure(DC* dc, int tool, QPoint to) {
  dc->Save();
  const uint32_t color = (tool == kDrawSelect || tool == kDrawErase) ? kBandYellow : kBandCyan;
  dc->SelectPen(Pen{tool == kDrawLine ? platform::PS_SOLID : platform::PS_DOT, 1, color});
  dc->SelectBrush(Brush::Null());
  dc->SetROP2(platform::R2_XORPEN);
  dc->SetBkColor(0);
  const PageRect n = Normalised(start_.x(), start_.y(), to.x(), to.y());
  switch (tool) {
    case kDrawSelect:
    case kDrawRectangle:
    case kDrawErase: dc->Rectangle(n.left, n.top, n.right, n.bottom); break;
    case kDrawLine:
      dc->MoveTo(start_.x(), start_.y());
      dc->LineTo(to.x(), to.y());
      break;
    case kDrawRoundRect: {
      const int e = RoundCorner(n);
      dc->RoundRect(n.left, n.top, n.right, n.bottom, e, e);
      break;
    }
    case kDrawEllipse: dc->Ellipse(n.left, n.top, n.right, n.bottom); break;
    case kDrawNote: {
      const auto points = NotePoints(start_.x(), start_.y(), to.x(), to.y());
      // The note band is drawn as an open polyline, so it is only an outline while dragging.
      dc->Polyline(points.data(), static_cast<int>(points.size()));
      break;
    }
    default: break;
  }
  dc->Restore();
}

void CCoolDraw::DrawBand(DC* dc, int tool, QPoint previous, QPoint next) {
  // Redrawing the previous band erases it under XOR, then the next one is drawn.
  DrawBandFigure(dc, tool, previous);
  DrawBandFigure(dc, tool, next);
}

void CCoolDraw::DrawStrokeSegment(DC* dc, QPoint to) {
  dc->Save();
  dc->SelectPen(Pen{platform::PS_SOLID, PenWidthOf(tool_), StrokeColor()});
  if (tool_ == kDrawHighlighter) dc->SetROP2(platform::R2_MASKPEN);
  // The segment continues from the DC's current position, which the press set with MoveTo and each
  // LineTo advances.
  dc->LineTo(to.x(), to.y());
  dc->Restore();
}

void CCoolDraw::DrawFrames(DC* dc, int kind, const PageRect& a, const PageRect& b) {
  dc->Save();
  dc->SelectPen(Pen{platform::PS_DOT, 1, kBandCyan});
  dc->SelectBrush(Brush::Null());
  dc->SetROP2(platform::R2_XORPEN);
  dc->SetBkColor(0);
  // Both rectangles are drawn in one pass, so an old frame and a new frame swap under XOR.
  for (const PageRect& f : {a, b}) {
    dc->Rectangle(f.left, f.top, f.right, f.bottom);
    // Strokes and pointer marks get only the rectangle, without corner marks, since they have no
    // resize handles.
    if (kind == kDrawPencil || kind == kDrawHighlighter || kind == kDrawPointer) continue;
    // Corner marks are capped at the frame's size. A frame 4 units wide gets marks at most 4 long,
    // however large kHandleMarkLength is.
    const int mx = static_cast<int>(std::min<int64_t>(kHandleMarkLength, f.Width()));
    const int my = static_cast<int>(std::min<int64_t>(kHandleMarkLength, f.Height()));
    const int l = f.left, t = f.top, r = f.right, b = f.bottom;
    const int lx = ShiftCoordinate(l, mx), rx = ShiftCoordinate(r, -mx);
    const int ty = ShiftCoordinate(t, my), by = ShiftCoordinate(b, -my);
    // Each mark is an L-shape of three points drawn just inside one corner.
    const QPoint marks[4][3] = {
        {{lx, t}, {lx, ty}, {l, ty}},
        {{r, by}, {rx, by}, {rx, b}},
        {{r, ty}, {rx, ty}, {rx, t}},
        {{l, by}, {lx, by}, {lx, b}},
    };
    for (const auto& mark : marks) dc->Polyline(mark, 3);
  }
  dc->Restore();
}

void CCoolDraw::DrawSelectionFrames(DC* dc) {
  for (auto it = selection_.rbegin(); it != selection_.rend(); ++it)
    DrawFrames(dc, (*it)->kind, TestRect(**it), kNoFrame);
}
