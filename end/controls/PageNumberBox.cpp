/*
 * A line edit that filters the keys it takes and turns Enter into a page request.
 */
#include "controls/PageNumberBox.h"

#include <QKeyEvent>

PageNumberBox::PageNumberBox(QWidget* parent) : QLineEdit(parent) { setObjectName("PageBox"); }

// Reads only the leading digits and stops at the first other character, or once the number passes
// 1,000,000 so it cannot overflow: "12/30" gives index 11, and "" or "0" give 0.
int PageNumberBox::PageOfText(const std::string& text) {
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 1'000'000) break;  // no document has that many pages
  }
  return n > 0 ? static_cast<int>(n - 1) : 0;
}

void PageNumberBox::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // Enter is swallowed even when no callback is set.
    if (goToPage_) goToPage_(PageOfText(text().toStdString()));
    return;
  }
  const QString typed = event->text();
  const bool editing = key == Qt::Key_Backspace || key == Qt::Key_Left || key == Qt::Key_Right ||
                       key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_Delete;
  const bool allowed = typed.size() == 1 && (typed[0].isDigit() || typed[0] == '/');
  // Editing and cursor keys and a single digit or '/' reach the line edit; any other key is
  // dropped.
  if (editing || allowed) QLineEdit::keyPressEvent(event);
}
