#include "viewer/ViewLogo.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace viewer {

QImage DrawLogo() {
  QImage image(640, 480, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 480);
  sky.setColorAt(0, QColor(236, 243, 250));
  sky.setColorAt(1, QColor(197, 216, 236));
  painter.fillRect(image.rect(), sky);

  // An open book: two pages bending away from the spine.
  const QColor ink(31, 78, 121);
  painter.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::white);
  for (int side : {-1, 1}) {
    QPainterPath page;
    page.moveTo(320, 150);
    page.cubicTo(320 + side * 60, 120, 320 + side * 120, 125, 320 + side * 170, 140);
    page.lineTo(320 + side * 170, 300);
    page.cubicTo(320 + side * 120, 285, 320 + side * 60, 280, 320, 310);
    page.closeSubpath();
    painter.drawPath(page);
    painter.setPen(QPen(QColor(120, 150, 180), 2));
    for (int line = 0; line < 5; ++line) {
      const int y = 175 + line * 22;
      painter.drawLine(QPointF(320 + side * 30, y), QPointF(320 + side * 145, y - 6));
    }
    painter.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  }
  // A highlighter stroke across the right page: annotation is what we do.
  painter.setPen(QPen(QColor(255, 210, 0, 140), 14, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(360, 218), QPointF(450, 210));

  QFont title("DejaVu Sans", 40, QFont::Bold);
  painter.setFont(title);
  painter.setPen(ink);
  painter.drawText(QRect(0, 330, 640, 60), Qt::AlignCenter, "Folio");
  QFont subtitle("DejaVu Sans", 14);
  painter.setFont(subtitle);
  painter.setPen(QColor(70, 100, 130));
  painter.drawText(QRect(0, 390, 640, 30), Qt::AlignCenter, "Classroom documents");
  return image;
}

}  // namespace viewer
