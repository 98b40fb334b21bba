/*
 * Handles automation commands for the window's chrome and returns nullopt for any other line, so
 * `Run` can pass the line on. Unlike the posted input in `Run`, events here are sent and handled
 * at once, with `Pump` afterwards to settle whatever they set off. Every non-empty line, handled
 * here or not, schedules a chrome update first. `ChromeState` adds the index bar's current row to
 * the state line.
 */
#include "embedding/AutomationChrome.h"

#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <charconv>
#include <sstream>
#include <vector>

#include "controls/AboutDialog.h"
#include "controls/PageNumberBox.h"
#include "embedding/FrameChrome.h"
#include "embedding/DocumentFrame.h"

namespace automation {

namespace {

std::vector<std::string> Split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool Int(const std::string& text, int* value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

void Pump() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  // The event is handled before `sendEvent` returns. The event's button is always the left button,
  // and `buttons` gives the held state.
  QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

void Click(QWidget* target, QPoint at) {
  Mouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton);
  Mouse(target, QEvent::MouseButtonRelease, at, Qt::NoButton);
  Pump();
}

std::string Screenshot(DocumentFrame& frame, const std::string& path) {
  // The screen under the window, palettes and all, where a real screen exists.
  QWidget* window = frame.window();
  QScreen* screen = window->screen();
  QPixmap shot;
  // Only on the X11 platform is the window's area grabbed from the screen. Elsewhere, or when that
  // grab is empty, the widget paints itself into the pixmap.
  if (screen && QGuiApplication::platformName() == "xcb") {
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  }
  if (shot.isNull()) shot = window->grab();
  return shot.save(QString::fromStdString(path), "PNG") ? "ok" : "error cannot write " + path;
}

}  // namespace

std::optional<std::string> RunChrome(DocumentFrame& frame, const std::string& line) {
  const std::vector<std::string> words = Split(line);
  if (words.empty()) return std::nullopt;
  const std::string& name = words[0];
  FrameChrome* chrome = frame.Chrome();
  // Whatever the command does, the bars follow it once its events are handled.
  chrome->ScheduleUpdate();
  if (name == "click-button" || name == "drop-down") {
    int id = 0;
    if (words.size() != 2 || !Int(words[1], &id)) return "error " + name + " wants ID";
    QToolButton* button = chrome->Button(static_cast<unsigned>(id));
    if (!button || !button->isVisible()) return "error no visible button " + words[1];
    // The arrow of a drop-down button is at its right end.
    Click(button, name == "drop-down" ? QPoint(button->width() - 3, button->height() / 2) : button->rect().center());
    return "ok";
  }
  if (name == "zoom-list") {
    int index = 0;
    if (words.size() != 2 || !Int(words[1], &index) || index < 0 || index > 10) return "error zoom-list wants 0 to 10";
    QComboBox* list = chrome->ZoomList();
    list->setFocus();
    // Keys walk the closed list; each step is a choice, as on the desktop.
    const int steps = index - list->currentIndex();
    for (int i = 0; i < std::abs(steps); ++i) {
      QKeyEvent press(QEvent::KeyPress, steps > 0 ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
      QApplication::sendEvent(list, &press);
    }
    Pump();
    return "ok";
  }
  if (name == "page-box") {
    PageNumberBox* box = chrome->PageBox();
    box->setFocus();
    // Select-all then Backspace empties the box. Each byte of the word is then typed as its own
    // key and Enter commits; without a word, an empty box is committed.
    box->selectAll();
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(box, &erase);
    const std::string text = words.size() > 1 ? words[1] : "";
    for (char c : text) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(c)));
      QApplication::sendEvent(box, &key);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    box->clearFocus();
    Pump();
    return "ok";
  }
  if (name == "index") {
    if (words.size() != 2 || (words[1] != "show" && words[1] != "hide")) return "error index wants show|hide";
    chrome->ShowIndexBar(words[1] == "show");
    Pump();
    return "ok";
  }
  if (name == "click-index" || name == "drag-index") {
    viewer::PageIndexBar* index = chrome->IndexBar();
    if (!index->isVisible()) return "error the index bar is hidden";
    if (name == "click-index") {
      int row = 0;
      if (words.size() != 2 || !Int(words[1], &row)) return "error click-index wants ROW";
      // Row 7 with the bar scrolled to row 5 and 20-pixel rows gives y = 2 * 20 + 10 = 50, the
      // middle of the third shown row.
      const int y = (row - index->ScrollPosition()) * index->RowHeight() + index->RowHeight() / 2;
      // Rows scrolled above or below the bar's height are refused, not clicked.
      if (y < 0 || y >= index->height()) return "error row " + words[1] + " is not shown";
      Click(index, QPoint(index->ClientWidth() / 2, y));
      return "ok";
    }
    int v[4];
    if (words.size() != 5) return "error drag-index wants X1 Y1 X2 Y2";
    for (int i = 0; i < 4; ++i)
      if (!Int(words[static_cast<size_t>(i) + 1], &v[i])) return "error drag-index wants whole numbers";
    // A drag is a press, a single move to the end point and a release there.
    Mouse(index, QEvent::MouseButtonPress, QPoint(v[0], v[1]), Qt::LeftButton);
    Mouse(index, QEvent::MouseMove, QPoint(v[2], v[3]), Qt::LeftButton);
    Mouse(index, QEvent::MouseButtonRelease, QPoint(v[2], v[3]), Qt::NoButton);
    Pump();
    return "ok";
  }
  if (name == "index-rect") {
    const viewer::IndexRect r = chrome->IndexBar()->ViewportRect();
    return "ok " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
           std::to_string(r.bottom) + " row-height=" + std::to_string(chrome->IndexBar()->RowHeight());
  }
  if (name == "about") {
    // Shown without blocking the command loop; "about close" puts it away.
    static QPointer<AboutDialog> about;
    if (words.size() == 2 && words[1] == "close") {
      if (about) about->accept();
      Pump();
      return "ok";
    }
    if (!about) about = new AboutDialog(&frame);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->open();
    Pump();
    return "ok";
  }
  if (name == "screenshot-screen") {
    if (words.size() != 2) return "error screenshot-screen wants PATH";
    // Pending events are handled first, so the grab shows the window after its latest paint.
    Pump();
    return Screenshot(frame, words[1]);
  }
  return std::nullopt;
}

std::string ChromeState(DocumentFrame& frame) {
  return " index-row=" + std::to_string(frame.Chrome()->IndexBar()->GetCurrentRow());
}

}  // namespace automation
