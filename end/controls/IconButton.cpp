/*
 * Paints a push button by hand. It fills the button colour and draws a one-pixel edge that is
 * light at the top and left and dark at the bottom and right, swapped while the button is down.
 * The icon is drawn unscaled at the top left.
 */
#include "controls/IconButton.h"

#include <QPainter>

void IconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Shrinking the rectangle by one keeps the right and bottom lines inside the widget.
  const QRect frame = rect().adjusted(0, 0, -1, -1);
  painter.fillRect(rect(), palette().button());
  const QColor light = palette().light().color(), dark = palette().dark().color();
  const bool sunken = isDown();
  painter.setPen(sunken ? dark : light);
  painter.drawLine(frame.topLeft(), frame.topRight());
  painter.drawLine(frame.topLeft(), frame.bottomLeft());
  painter.setPen(sunken ? light : dark);
  painter.drawLine(frame.bottomLeft(), frame.bottomRight());
  painter.drawLine(frame.topRight(), frame.bottomRight());
  if (!icon().isNull()) painter.drawPixmap(0, 0, icon().pixmap(iconSize()));
}
