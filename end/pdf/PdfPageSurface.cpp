/*
 * Acts as the drawing surface DrawingRenderer paints through, turning shapes into path operators
 * in a ContentStream in page units with y down. Pen, fill and mix live in state_, and Save and
 * Restore copy state_ on saved_ without touching the stream. Each shape opens with Begin, which
 * saves the stream's graphics state and sets the mix, colours and line settings, and closes with
 * End. Text laid out by LayOutText goes out as glyph runs in embedded fonts, or as filled outlines
 * when FontFor gives none. The fonts and blend modes used are recorded for the page's resources.
 */
#include "pdf/PdfPageSurface.h"

#include <QHash>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "drawing/PointerMark.h"
#include "pdf/AnnotationText.h"
#include "pdf/EmbeddedFonts.h"
#include "pdf/PdfFile.h"

namespace pdf {

namespace {

// Coordinates are kept within the range a device context keeps them in, so that
// corners from peers and files far off the page stay ordinary numbers.
constexpr double kCoordinateLimit = 1 << 24;
// The limit is 2^24 on either side.
double Clamped(double v) { return std::clamp(v, -kCoordinateLimit, kCoordinateLimit); }

// Qt's pens: square ends and bevelled corners, as the pointer mark is drawn.
constexpr int kSquareCap = 2;
constexpr int kBevelJoin = 2;
// These numbers follow PDF's operators: caps are 0 butt, 1 round and 2 projecting square; joins
// are 0 miter, 1 round and 2 bevel.
constexpr int kButtCap = 0, kRoundCap = 1;
constexpr int kMiterJoin = 0, kRoundJoin = 1;

// The characters each glyph of `raw` stands for in `text`, by the font's own
// character map; glyphs made by shaping (ligatures) stay unknown.
QHash<quint32, QString> CharactersOfGlyphs(const QRawFont& raw, const QString& text) {
  QHash<quint32, QString> characters;
  for (qsizetype i = 0; i < text.size();) {
    // A surrogate pair is looked up as one character.
    const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString c = text.mid(i, length);
    i += length;
    if (c.at(0) == QChar::LineSeparator) continue;
    const QList<quint32> glyphs = raw.glyphIndexesForString(c);
    // Only characters that map to a single non-zero glyph are kept, and the first character seen
    // wins for each glyph.
    if (glyphs.size() == 1 && glyphs[0] != 0 && !characters.contains(glyphs[0])) characters.insert(glyphs[0], c);
  }
  return characters;
}

// Four hex digits, one two-byte code of a hex glyph string.
std::string Hex(uint16_t code) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", code);
  return text;
}

}  // namespace

PdfPageSurface::PdfPageSurface(ContentStream& content, EmbeddedFonts& fonts) : content_(content), fonts_(fonts) {}

// Only the surface's state is saved; the content stream gets its own save and restore per shape.
void PdfPageSurface::Save() { saved_.push_back(state_); }

void PdfPageSurface::Restore() {
  // A Restore without a matching Save is ignored.
  if (saved_.empty()) return;
  state_ = saved_.back();
  saved_.pop_back();
}

void PdfPageSurface::SetPen(drawing::LineStyle style, int width, uint32_t colour) {
  state_.style = style;
  state_.width = width;
  state_.pen = colour;
}

int PdfPageSurface::DevicePenWidth() const {
  // Dotted pens and widths of 1 or less, zero included, draw one unit wide.
  if (state_.style == drawing::LineStyle::kDotted || state_.width <= 1) return 1;
  return state_.width;
}

// For example, a one-unit line at y = 5 is stroked along y = 5.5 and covers row 5, while a
// three-unit pen stays centred on y = 5.
QPointF PdfPageSurface::StrokePoint(double x, double y) const {
  // A one-pixel pen paints the pixel at (x, y): its centre. A wider pen is centred
  // on the pixels' corner, as the screen's painter rasterises it.
  const double offset = DevicePenWidth() == 1 ? 0.5 : 0;
  return QPointF(Clamped(x) + offset, Clamped(y) + offset);
}

QRectF PdfPageSurface::PixelRect(const drawing::PageRect& r) {
  // Reversed corners are normalised, so a rectangle given right to left still draws.
  const double l = Clamped(std::min(r.left, r.right)), rt = Clamped(std::max(r.left, r.right));
  const double t = Clamped(std::min(r.top, r.bottom)), b = Clamped(std::max(r.top, r.bottom));
  return QRectF(QPointF(l, t), QPointF(rt, b));
}

QRectF PdfPageSurface::OutlineRect(const drawing::PageRect& r) const {
  // Through the first and the last pixel of each side.
  const QRectF pixels = PixelRect(r);
  // With a one-unit pen, left 10 and right 20 outline from 10.5 to 19.5, so the stroke covers
  // units 10 to 19, the rectangle's own ten.
  return QRectF(StrokePoint(pixels.left(), pixels.top()), StrokePoint(pixels.right() - 1, pixels.bottom() - 1));
}

void PdfPageSurface::Begin(bool stroke, bool fill) {
  content_.Save();
  // Mask mixes multiply and Xor mixes take the difference; the flags make the exporter add the
  // matching graphics states.
  if (state_.mix == drawing::Mix::kMask) {
    content_.State(kMultiplyState);
    usesMultiply_ = true;
  } else if (state_.mix == drawing::Mix::kXor) {
    content_.State(kDifferenceState);
    usesDifference_ = true;
  }
  if (stroke) {
    const int width = DevicePenWidth();
    content_.StrokeColour(state_.pen);
    content_.LineWidth(width);
    // One-pixel pens end flat, wider ones round, as the device context draws them.
    content_.LineCap(width == 1 ? kButtCap : kRoundCap);
    content_.LineJoin(width == 1 ? kMiterJoin : kRoundJoin);
    // With a dotted pen the dash pattern is Dash(1, 2).
    if (state_.style == drawing::LineStyle::kDotted) content_.Dash(1, 2);
  }
  if (fill) content_.FillColour(state_.fill);
}

void PdfPageSurface::Line(QPoint from, QPoint to) {
  // A zero-length line draws nothing.
  if (from == to) return;
  Begin(true, false);
  content_.MoveTo(StrokePoint(from.x(), from.y()));
  content_.LineTo(StrokePoint(to.x(), to.y()));
  content_.Stroke();
  End();
}

void PdfPageSurface::Rectangle(const drawing::PageRect& r) {
  const QRectF pixels = PixelRect(r);
  // The fill covers the whole rectangle with the outline stroked on top. A rectangle under one
  // unit on a side gets the fill at most.
  if (HasFill() && !pixels.isEmpty()) {
    Begin(false, true);
    content_.Rect(pixels);
    content_.Fill(false);
    End();
  }
  if (pixels.width() < 1 || pixels.height() < 1) return;
  Begin(true, false);
  content_.Rect(OutlineRect(r));
  content_.Stroke();
  End();
}

void PdfPageSurface::RoundRect(const drawing::PageRect& r, int corner) {
  const QRectF pixels = PixelRect(r);
  if (pixels.width() < 1 || pixels.height() < 1) return;
  Begin(true, HasFill());
  // `corner` is taken by magnitude and halved into the radius, so 20 rounds each corner with
  // radius 10.
  const double radius = std::fabs(static_cast<double>(corner)) / 2.0;
  content_.RoundedRect(OutlineRect(r), radius, radius);
  HasFill() ? content_.FillAndStroke(false) : content_.Stroke();
  End();
}

void PdfPageSurface::Ellipse(const drawing::PageRect& r) {
  const QRectF pixels = PixelRect(r);
  if (pixels.width() < 1 || pixels.height() < 1) return;
  Begin(true, HasFill());
  content_.Ellipse(OutlineRect(r));
  HasFill() ? content_.FillAndStroke(false) : content_.Stroke();
  End();
}

void PdfPageSurface::Polygon(const QPoint* points, int count) {
  // Fewer than two points draw nothing; the shape is closed before it is filled or stroked.
  if (count < 2) return;
  Begin(true, HasFill());
  content_.MoveTo(StrokePoint(points[0].x(), points[0].y()));
  for (int i = 1; i < count; ++i) content_.LineTo(StrokePoint(points[i].x(), points[i].y()));
  content_.Close();
  HasFill() ? content_.FillAndStroke(true) : content_.Stroke();
  End();
}

void PdfPageSurface::Polyline(const QPoint* points, int count) {
  if (count < 2) return;
  Begin(true, false);
  content_.MoveTo(StrokePoint(points[0].x(), points[0].y()));
  for (int i = 1; i < count; ++i) content_.LineTo(StrokePoint(points[i].x(), points[i].y()));
  content_.Stroke();
  End();
}

void PdfPageSurface::Text(const std::string& text, const drawing::PageRect& area, const drawing::TextFont& font,
                          uint32_t colour) {
  // Empty or inverted areas draw nothing here, although PixelRect would normalise them.
  if (area.right <= area.left || area.bottom <= area.top) return;
  const QRectF pixels = PixelRect(area);
  // QRect's right and bottom are inclusive, so an area from 10 to 20 becomes a box from 10 to 19,
  // ten units wide.
  const QRect box(QPoint(static_cast<int>(pixels.left()), static_cast<int>(pixels.top())),
                  QPoint(static_cast<int>(pixels.right()) - 1, static_cast<int>(pixels.bottom()) - 1));
  Glyphs(LayOutText(text, box, AnnotationQFont(font)), colour);
}

void PdfPageSurface::Glyphs(const LaidOutText& text, uint32_t colour) {
  if (text.runs.isEmpty() || text.box.isEmpty()) return;
  // The clip lies inside the state Begin saved, so it ends with End.
  Begin(false, false);
  // The fill colour set here also fills any glyph outlines drawn below.
  content_.FillColour(colour);
  content_.Rect(QRectF(text.box));
  content_.Clip();
  // Each font's character map is built once per call and shared by all its runs.
  QHash<int, QHash<quint32, QString>> charactersByFont;
  for (const QGlyphRun& run : text.runs) {
    const QRawFont raw = run.rawFont();
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    if (glyphs.isEmpty() || positions.size() != glyphs.size()) continue;
    const int font = fonts_.FontFor(raw);
    // When FontFor gives a negative number, the run's glyphs are drawn as filled outlines instead.
    if (font < 0) {
      GlyphOutlines(raw, glyphs, positions);
      continue;
    }
    fontsUsed_.insert(font);
    if (!charactersByFont.contains(font)) charactersByFont.insert(font, CharactersOfGlyphs(raw, text.text));
    const QHash<quint32, QString>& characters = charactersByFont[font];
    // A zero pixel size would divide by zero in the adjustments below, so it is taken as 1.
    const double size = raw.pixelSize() > 0 ? raw.pixelSize() : 1;
    content_.BeginText();
    content_.Font(fonts_.ResourceName(font), size);
    std::string array;
    bool inString = false;
    double penX = 0, lineY = 0;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
      const QPointF at(Clamped(positions[i].x()), Clamped(positions[i].y()));
      // When the baseline changes, the pending array is shown and a new text matrix is set at the
      // glyph. Its −1 turns glyphs upright in the y-down space.
      if (i == 0 || at.y() != lineY) {
        if (!array.empty()) content_.ShowGlyphs(array + (inString ? ">" : ""));
        array.clear();
        inString = false;
        content_.TextMatrix(1, 0, 0, -1, at.x(), at.y());
        penX = at.x();
        lineY = at.y();
      }
      // Each glyph starts where the layout put it: the difference to where the
      // previous glyph's width left the pen is an adjustment of the array.
      const double adjust = std::round((penX - at.x()) * 1000.0 / size * 100.0) / 100.0;
      if (adjust != 0) {
        if (inString) array += "> ";
        inString = false;
        array += Number(adjust) + " ";
        penX -= adjust * size / 1000.0;
      }
      // The glyph's characters, empty when unknown, go along so the font can map the code back to
      // text.
      const uint16_t code = fonts_.CodeFor(font, glyphs[i], characters.value(glyphs[i]));
      if (!inString) array += "<";
      inString = true;
      array += Hex(code);
      // Widths are in thousandths of the text size, like the adjustments.
      penX += fonts_.Width(font, code) * size / 1000.0;
    }
    if (!array.empty()) content_.ShowGlyphs(array + (inString ? ">" : ""));
    content_.EndText();
  }
  End();
}

void PdfPageSurface::GlyphOutlines(const QRawFont& raw, const QList<quint32>& glyphs,
                                   const QList<QPointF>& positions) {
  for (qsizetype i = 0; i < glyphs.size(); ++i) {
    // Each curve element takes the next two elements as its second control point and its end.
    const QPainterPath path = raw.pathForGlyph(glyphs[i]).translated(positions[i]);
    for (int e = 0; e < path.elementCount(); ++e) {
      const QPainterPath::Element element = path.elementAt(e);
      const QPointF p(Clamped(element.x), Clamped(element.y));
      if (element.isMoveTo()) {
        content_.MoveTo(p);
      } else if (element.isLineTo()) {
        content_.LineTo(p);
      } else if (element.isCurveTo() && e + 2 < path.elementCount()) {
        const QPainterPath::Element c2 = path.elementAt(e + 1), end = path.elementAt(e + 2);
        content_.CurveTo(p, QPointF(Clamped(c2.x), Clamped(c2.y)), QPointF(Clamped(end.x), Clamped(end.y)));
        e += 2;
      }
    }
    // Each glyph is filled on its own, with the fill colour Glyphs set.
    if (!path.isEmpty()) content_.Fill(false);
  }
}

void PdfPageSurface::PointerMark(int x, int y) {
  // The mark is a picture on the screen, painted as it is whatever the mix.
  content_.Save();
  content_.FillColour(drawing::kPointerArrowFill);
  content_.StrokeColour(drawing::kPointerArrowOutline);
  content_.LineWidth(drawing::kPointerArrowOutlineWidth);
  content_.LineCap(kSquareCap);
  content_.LineJoin(kBevelJoin);
  const QPointF origin(Clamped(x), Clamped(y));
  // The arrow's points are offsets from the clamped position.
  content_.MoveTo(origin + drawing::kPointerArrow[0]);
  for (size_t i = 1; i < drawing::kPointerArrow.size(); ++i) content_.LineTo(origin + drawing::kPointerArrow[i]);
  content_.Close();
  content_.FillAndStroke(true);
  content_.Restore();
}

}  // namespace pdf
