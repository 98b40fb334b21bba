/*
 * Builds the view's cursors at run time as 32 × 32 pixmaps painted with QPainter: each shape is a
 * path, filled where a brush is set and stroked white under black by Outline, then wrapped in a
 * QCursor with its hot spot. CursorForTool maps a tool number to one of these shapes, and every
 * call other than the default paints a new pixmap.
 */
#include "viewer/ViewCursors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "drawing/DrawRecord.h"

namespace viewer {

namespace {

constexpr int kSize = 32;

// Fully transparent, so only the painted path shows in the cursor.
QPixmap Canvas() {
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// Strokes a path twice, white under black, so the cursor shows on any page.
void Outline(QPainter& painter, const QPainterPath& path) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(path);
  painter.setPen(QPen(Qt::black, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(path);
}

QCursor Hand() {
  QPixmap pixmap = Canvas();
  QPainter painter(&pixmap);
  QPainterPath palm;
  // Four fingers, a thumb and the palm of an open hand.
  for (int i = 0; i < 4; ++i) palm.addRoundedRect(QRectF(8 + i * 4.5, 5 + (i % 3 == 0 ? 3 : 0), 4, 12), 2, 2);
  palm.addRoundedRect(QRectF(3, 14, 5, 9), 2.5, 2.5);
  palm.addRoundedRect(QRectF(7, 13, 18, 13), 5, 5);
  painter.setBrush(Qt::white);
  // simplified() merges the overlapping rectangles into one outline, so the inner edges where
  // fingers meet the palm are not stroked.
  Outline(painter, palm.simplified());
  return QCursor(pixmap, 15, 15);
}

QCursor Pen() {
  QPixmap pixmap = Canvas();
  QPainter painter(&pixmap);
  QPainterPath pen;
  pen.moveTo(2, 30);
  pen.lineTo(5, 22);
  pen.lineTo(24, 3);
  pen.lineTo(29, 8);
  pen.lineTo(10, 27);
  pen.closeSubpath();
  painter.setBrush(QColor(255, 230, 160));
  Outline(painter, pen);
  // The hot spot is the pen tip at (2, 30), where the path starts.
  return QCursor(pixmap, 2, 30);
}

QCursor Cross(bool eraser) {
  QPixmap pixmap = Canvas();
  QPainter painter(&pixmap);
  QPainterPath cross;
  cross.moveTo(16, 2);
  cross.lineTo(16, 30);
  cross.moveTo(2, 16);
  cross.lineTo(30, 16);
  // Only the small box in the lower right tells the eraser (10 × 8 from 19, 19) from the shape
  // cross (8 × 8 from 20, 20); no brush is set, so both stay unfilled.
  if (eraser) {
    cross.addRect(QRectF(19, 19, 10, 8));
  } else {
    cross.addRect(QRectF(20, 20, 8, 8));
  }
  Outline(painter, cross);
  return QCursor(pixmap, 16, 16);
}

}  // namespace

QCursor CursorForTool(int tool) {
  switch (tool) {
    case kNoTool: return Hand();
    case drawing::kDrawLine:
    case drawing::kDrawPencil:
    case drawing::kDrawHighlighter: return Pen();
    case drawing::kDrawRectangle:
    case drawing::kDrawRoundRect:
    case drawing::kDrawEllipse:
    case drawing::kDrawNote: return Cross(false);
    case drawing::kDrawErase: return Cross(true);
    // Any tool number not listed gets the system arrow.
    default: return QCursor(Qt::ArrowCursor);
  }
}

}  // namespace viewer
