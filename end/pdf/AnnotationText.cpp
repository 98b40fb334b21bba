#include "pdf/AnnotationText.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>
#include <cstdlib>

#include "platform/DC.h"

namespace pdf {

QFont AnnotationQFont(const drawing::TextFont& font) {
  const platform::Font point = platform::Font::Point(font.face, font.tenthsOfPoint);
  return platform::QFontFor(point, std::abs(point.height));
}

LaidOutText LayOutText(const std::string& utf8, const QRect& box, const QFont& font) {
  LaidOutText out;
  out.box = box;
  if (box.isEmpty()) return out;
  // What the device context and then the painter's word-wrapped text make of the
  // string: CR LF, CR and LF each a line separator, tabs spaces, and nothing after
  // a length-variant mark.
  QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == u'\r' || c == u'\n') text[i] = QChar::LineSeparator;
    else if (c == u'\t') text[i] = u' ';
    else if (c == QChar(0x9C)) {
      text.truncate(i);
      break;
    }
  }
  out.text = text;
  if (text.isEmpty()) return out;

  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  option.setAlignment(Qt::AlignLeft);
  option.setTextDirection(Qt::LeftToRight);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  const QFontMetricsF metrics(font);
  const qreal leading = metrics.leading();
  // Lines sit on whole pixels, one below the other with the font's leading; the
  // first line that reaches the bottom of the box is the last one made.
  qreal height = -leading;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(qMax<qreal>(0, box.width()));
    height += leading;
    height = std::ceil(height);
    line.setPosition(QPointF(0, height));
    height += line.height();
    if (height >= box.height()) break;
  }
  layout.endLayout();
  const QPointF origin = box.topLeft();
  for (int i = 0; i < layout.lineCount(); ++i) {
    for (QGlyphRun run : layout.lineAt(i).glyphRuns()) {
      QList<QPointF> positions = run.positions();
      for (QPointF& p : positions) p += origin;
      run.setPositions(positions);
      out.runs.append(run);
    }
  }
  return out;
}

}  // namespace pdf
