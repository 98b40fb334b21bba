// The text of an annotation laid out line by line exactly as the page view lays it
// out (the device context's DrawText with word breaks, platform/DC.cpp): the same
// font, the same line breaks, the same glyphs at the same places. A PDF page then
// carries the text as text where the screen shows pixels.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QRect>
#include <QString>
#include <string>

#include "drawing/PaintSurface.h"

namespace pdf {

struct LaidOutText {
  // Glyphs outside the box are cut off, as on the screen.
  QRect box;
  // Positions are page units: baselines and left edges of each glyph.
  QList<QGlyphRun> runs;
  // The text the runs were made from, for the characters behind each glyph.
  QString text;
};

// The font annotation text is painted with at page scale (page units are pixels).
QFont AnnotationQFont(const drawing::TextFont& font);

// `utf8` with CR LF (or CR, or LF) line breaks, words wrapped inside `box` (right and
// bottom exclusive, as PageRect::ToQRect gives it).
LaidOutText LayOutText(const std::string& utf8, const QRect& box, const QFont& font);

}  // namespace pdf
