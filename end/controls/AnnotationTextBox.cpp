/*
 * A plain-text editor for annotation text. It converts line breaks between its own LF and the CR
 * LF of stored text, paints a dotted frame over its viewport and resizes itself as keys are typed.
 * keyPressEvent hands Return, Backspace and printable characters to OnCharGrow. OnCharGrow
 * measures the current line and changes the geometry by whole line heights or by one wide
 * character's advance. SetKeepsSize(true) turns the resizing off.
 */
#include "controls/AnnotationTextBox.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>

AnnotationTextBox::AnnotationTextBox(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("AnnotationTextBox"));
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Plain);
  setLineWidth(1);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  document()->setDocumentMargin(1);
  setTabChangesFocus(false);
  SetTextColor(0);
}

void AnnotationTextBox::SetTextColor(uint32_t color) {
  textColor_ = color;
  QPalette pal = palette();
  pal.setColor(QPalette::Text, platform::ColorOf(color));
  pal.setColor(QPalette::Base, Qt::white);
  setPalette(pal);
}

void AnnotationTextBox::SetEditFont(const platform::Font& font) {
  setFont(platform::QFontFor(font, std::abs(font.height)));
}

std::string AnnotationTextBox::GetText() const {
  QString text = toPlainText();
  // Qt keeps breaks as LF and callers get CR LF, so "a\nb" comes back as "a\r\nb".
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return text.toStdString();
}

void AnnotationTextBox::SetText(const std::string& text) {
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  setPlainText(s);
  // Puts the cursor after the text, so typing goes on at its end.
  moveCursor(QTextCursor::End);
}

void AnnotationTextBox::MoveWindow(const QRect& rect) {
  setGeometry(rect);
  update();
}

int AnnotationTextBox::LineHeight() const { return QFontMetrics(font()).height(); }

void AnnotationTextBox::OnCharGrow(int character) {
  if (keepsSize_) return;
  const QFontMetrics metrics(font());
  const int h = LineHeight();
  // The advance of one wide character is both the step by which the box widens and the slack kept
  // beside the longest line.
  const int wide = metrics.horizontalAdvance(QString::fromUtf8("我"));
  QRect box = geometry();
  const QTextBlock line = textCursor().block();
  const QString lineText = line.text();
  // Return is handled after the newline is inserted, so blockCount already counts the new line:
  // three lines give a height of five line heights.
  if (character == '\r') {
    // Counted with the new line: room for two more lines below the text.
    box.setHeight((document()->blockCount() + 2) * h);
    MoveWindow(box);
  } else if (character == '\b') {
    // Backspace is handled before the deletion. On a non-empty line, or in a one-line box, the
    // width may shrink; on an empty line of a longer text that line is about to go, so the height
    // follows it.
    if (document()->blockCount() < 2 || !lineText.isEmpty()) {
      bool longest = !lineText.isEmpty();
      // The line counts as longest only if every other line has strictly fewer characters, so a
      // tie keeps the width.
      for (QTextBlock other = document()->begin(); longest && other.isValid(); other = other.next())
        if (other != line && other.text().size() >= lineText.size()) longest = false;
      if (longest) {
        const int width = metrics.horizontalAdvance(lineText) + wide;
        if (width < box.width()) {
          box.setWidth(width);
          MoveWindow(box);
        }
      }
    } else {
      // Deleting empty line k (0-based) leaves k lines, and the height becomes k + 1 line heights:
      // three for the third line.
      box.setHeight((line.blockNumber() + 1) * h);
      MoveWindow(box);
    }
  } else if (!lineText.isEmpty()) {
    // The line is measured before the typed character is added, so the box grows by one wide
    // character once the line plus that slack no longer fits.
    if (box.width() < metrics.horizontalAdvance(lineText) + wide) {
      box.setWidth(box.width() + wide);
      MoveWindow(box);
    }
  }
}

void AnnotationTextBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Return is inserted here and never reaches the base class, so OnCharGrow sees the new line
    // count.
    textCursor().insertText(QStringLiteral("\n"));
    OnCharGrow('\r');
    return;
  }
  if (event->key() == Qt::Key_Backspace) OnCharGrow('\b');
  else if (!event->text().isEmpty() && event->text().at(0).isPrint()) OnCharGrow(event->text().at(0).unicode());
  QPlainTextEdit::keyPressEvent(event);
}

void AnnotationTextBox::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  // A dotted frame round the client area (colour 1: all but black).
  QPainter painter(viewport());
  QPen pen(platform::ColorOf(0x00000001), 0, Qt::DotLine);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(viewport()->rect().adjusted(0, 0, -1, -1));
}
