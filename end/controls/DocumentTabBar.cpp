/*
 * A tab bar that keeps a pointer as each tab's item data and sizes and paints every tab from its
 * text cut to at most kMaxTextBytes UTF-8 bytes. After a double click it posts the message set by
 * SetNotify to the notify window; QPointer drops a window that has been destroyed.
 */
#include "controls/DocumentTabBar.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/DC.h"
#include "platform/Message.h"

namespace {

// Colours are 0x00BBGGRR, with red in the low byte and blue in the third.
QColor FromColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The first `limit` bytes of a UTF-8 text, never inside a character.
QString CutText(const QString& text, int limit) {
  QByteArray bytes = text.toUtf8();
  if (bytes.size() <= limit) return text;
  int cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  return QString::fromUtf8(bytes.left(cut));
}

}  // namespace

DocumentTabBar::DocumentTabBar(QWidget* parent) : QTabBar(parent) {
  setObjectName("DocumentTabBar");
  setDrawBase(false);
  setExpanding(false);
  setUsesScrollButtons(true);
}

void DocumentTabBar::SetNotify(QObject* window, unsigned message) {
  notifyWindow_ = window;
  notifyMessage_ = message;
}

void DocumentTabBar::SetItemData(int index, void* data) {
  // The pointer is kept as an integer in the tab data, and the tab bar does not own it.
  setTabData(index, QVariant::fromValue(reinterpret_cast<quintptr>(data)));
}

void* DocumentTabBar::GetItemData(int index) const {
  // Out-of-range indexes give null.
  if (index < 0 || index >= count()) return nullptr;
  return reinterpret_cast<void*>(tabData(index).value<quintptr>());
}

int DocumentTabBar::FindItemData(const void* data) const {
  // The first tab holding the pointer wins; -1 when none does.
  for (int i = 0; i < count(); ++i)
    if (GetItemData(i) == data) return i;
  return -1;
}

QSize DocumentTabBar::tabSizeHint(int index) const {
  const QFontMetrics metrics(font());
  const int width = metrics.horizontalAdvance(CutText(tabText(index), kMaxTextBytes));
  // The text width plus one inset on the left and two to spare, and the font height with an inset
  // above and below.
  return QSize(width + 3 * kTextInset, metrics.height() + 2 * kTextInset);
}

void DocumentTabBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor background = FromColorRef(kBackground);
  painter.fillRect(rect(), background);
  painter.setFont(font());
  const int ascent = painter.fontMetrics().ascent();
  for (int i = 0; i < count(); ++i) {
    const QRect tab = tabRect(i);
    painter.fillRect(tab, background);
    painter.setPen(i == currentIndex() ? FromColorRef(kSelectedText) : QColor(Qt::black));
    // The baseline sits one ascent below the inset top, so the top of the text lines up with the
    // inset.
    painter.drawText(tab.left() + kTextInset, tab.top() + kTextInset + ascent,
                     CutText(tabText(i), kMaxTextBytes));
    if (i == currentIndex()) {
      painter.setPen(QColor(Qt::gray));
      painter.drawRect(tab.adjusted(0, 0, -1, -1));
    }
  }
}

void DocumentTabBar::mouseDoubleClickEvent(QMouseEvent* event) {
  QTabBar::mouseDoubleClickEvent(event);
  if (notifyWindow_) platform::PostMessage(notifyWindow_.data(), notifyMessage_, 0, 0);
}
