/*
 * Runs one automation command line against a document window and returns a single text answer. The
 * line is split into words, then handed in turn to the transfer and import handlers, this file's
 * own commands, the sharing handler and the chrome handler; the first answer ends the search.
 * Dialogs raised along the way are answered by a responder that is installed once and reads the
 * shared `answers`, which the "answer" command sets. Mouse and key input is posted to the widgets
 * and then processed by `Pump` before the answer comes back.
 */
#include "embedding/Automation.h"
#include "embedding/AutomationTransfer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <charconv>
#include <sstream>
#include <vector>

#include "annotation/Palette.h"
#include "controls/DocumentTabBar.h"
#include "drawing/RecordText.h"
#include "embedding/AutomationSharing.h"
#include "embedding/AutomationChrome.h"
#include "embedding/CommandState.h"
#include "embedding/AutomationImport.h"
#include "embedding/DocumentFrame.h"
#include "folio.h"
#include "pdf/PdfExport.h"
#include "platform/Dialogs.h"
#include "viewer/PageView.h"

namespace automation {

namespace {

// How the following message boxes and file dialogs are answered.
struct Answers {
  // Until an "answer" command changes it, every message box is answered Yes, or OK where Yes does
  // not fit.
  int button = platform::IDYES;
  std::string path;  // for file dialogs; empty: cancelled
  bool installed = false;
};
// Process-wide: the responder reads this at each dialog, so one "answer" command holds for every
// dialog that follows until the next one.
Answers answers;

// Later calls return at once, so the responder is installed on the first command only.
void InstallResponder() {
  if (answers.installed) return;
  answers.installed = true;
  platform::SetDialogResponder([](const platform::DialogRequest& request) {
    platform::DialogAnswer answer;
    if (request.kind == platform::DialogRequest::Kind::kMessageBox) {
      // A box without Yes/No takes "yes" as OK.
      const unsigned buttons = request.style & 0x0F;
      answer.button = answers.button;
      // An OK-only box always gets OK. An OK/Cancel box turns Yes into OK and passes No or Cancel
      // through unchanged.
      if (buttons == platform::MB_OK) answer.button = platform::IDOK;
      else if (buttons == platform::MB_OKCANCEL && answers.button == platform::IDYES) answer.button = platform::IDOK;
    } else if (!answers.path.empty()) {
      answer.button = platform::IDOK;
      answer.path = answers.path;
    }
    return answer;
  });
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// What follows the command word, as typed.
std::string Rest(const std::string& line) {
  // Only the space character separates. "  type hello  world" gives "hello  world", inner spaces
  // kept. A line with the command word alone gives an empty string.
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  const size_t space = line.find(' ', start);
  return space == std::string::npos ? std::string() : line.substr(space + 1);
}

template <typename T>
bool Number(const std::string& text, T* value) {
  // Succeeds only when the whole text parses: "12x" and "" both fail.
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, *value);
  return result.ec == std::errc() && result.ptr == end;
}

void Pump() {
  // Several passes, so that events posted while posted input is being handled also run before the
  // answer returns.
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void PostMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
  // Posted, not sent: the event waits in the queue until `Pump`. The global position comes from
  // the widget's own mapping.
  QCoreApplication::postEvent(target, new QMouseEvent(type, QPointF(at), target->mapToGlobal(QPointF(at)),
                                                      button, buttons, Qt::NoModifier));
}

struct KeyName {
  const char* name;
  Qt::Key key;
  const char* text;
};
// `text` is what the key types; it is empty for keys that move rather than type.
constexpr KeyName kKeys[] = {
    {"PageDown", Qt::Key_PageDown, ""}, {"PageUp", Qt::Key_PageUp, ""},   {"Home", Qt::Key_Home, ""},
    {"End", Qt::Key_End, ""},           {"Space", Qt::Key_Space, " "},    {"Enter", Qt::Key_Return, "\r"},
    {"Backspace", Qt::Key_Backspace, "\b"}, {"Left", Qt::Key_Left, ""},   {"Right", Qt::Key_Right, ""},
    {"Up", Qt::Key_Up, ""},             {"Down", Qt::Key_Down, ""},       {"Delete", Qt::Key_Delete, ""},
    {"Escape", Qt::Key_Escape, "\x1b"},
};

void PostKey(QWidget* target, Qt::Key key, const QString& text) {
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}

struct ToolName {
  const char* name;
  unsigned command;  // 0: turn the current tool off
};
// "none" carries 0, which `Run` treats as turning the current tool off.
constexpr ToolName kTools[] = {
    {"pen", commands::kPencil},       {"highlighter", commands::kHighlighter}, {"line", commands::kLine},
    {"note", commands::kNote},        {"rect", commands::kRectangle},          {"roundrect", commands::kRoundRect},
    {"ellipse", commands::kEllipse},  {"delete", commands::kErase},            {"select", commands::kSelect},
    {"text", commands::kText},        {"pointer", commands::kPointer},         {"none", 0},
};

// The checked commands, comma-separated ("-" when none).
std::string Checked(const DocumentFrame& frame) {
  const commands::FrameState state = frame.CommandState();
  // Besides these fixed commands, every shape command and every palette entry is tested. The
  // result is their numbers, for example "12,40".
  std::vector<unsigned> all = {commands::kSelect,       commands::kDraw,      commands::kText,
                               commands::kPointer,      commands::kFullScreen, commands::kOriginalSize,
                               commands::kFitWidth,     commands::kFitHeight, commands::kShareBar};
  for (const commands::Shape& shape : commands::kShapes) all.push_back(shape.command);
  for (unsigned i = 0; i < kPaletteSize; ++i) all.push_back(commands::kPaletteFirst + i);
  std::string out;
  for (unsigned command : all) {
    if (!commands::IsChecked(command, state)) continue;
    if (!out.empty()) out += ",";
    out += std::to_string(command);
  }
  return out.empty() ? "-" : out;
}

std::string State(DocumentFrame& frame) {
  PageView* view = frame.ActiveView();
  if (!view) return "error no view";
  // May be null; the state line then reports objects=0.
  const drawing::PageDrawing* page = view->CurrentDrawing();
  const QPoint scroll = view->ScrollPosition();
  const QSize total = view->TotalSize();
  std::ostringstream out;
  // Only the low 16 bits of the user id are reported as the owner.
  out << "ok tabs=" << frame.TabCount() << " tab=" << frame.CurrentTab() << " owner=" << (view->UserId() & 0xFFFF)
      << " view=" << view->ViewNumber() << " page=" << view->CurrentPage() << " pages=" << view->PageCount()
      << " zoom=" << view->ZoomMode() << " scroll=" << scroll.x() << "," << scroll.y() << " total="
      << total.width() << "," << total.height() << " fullscreen=" << (frame.IsFullScreen() ? 1 : 0)
      << " role=" << static_cast<int>(frame.Role()) << " objects=" << (page ? page->Objects().size() : 0)
      << " checked=" << Checked(frame) << TransferState(frame) << ChromeState(frame) << " title=" << frame.ViewTitle(view);
  return out.str();
}

std::string Objects(DocumentFrame& frame) {
  PageView* view = frame.ActiveView();
  const drawing::PageDrawing* page = view ? view->CurrentDrawing() : nullptr;
  if (!page) return "ok 0";
  std::string out = "ok " + std::to_string(page->Objects().size());
  for (const auto& record : page->Objects()) out += "\n" + drawing::RecordLine(view->CurrentPage(), *record);
  return out;
}

std::string Drag(DocumentFrame& frame, const std::vector<std::string>& words) {
  PageView* view = frame.ActiveView();
  if (!view) return "error no view";
  // The command word plus an even count of numbers, at least two points: "drag 1 2 3 4" has 5
  // words and gives two points.
  if (words.size() < 5 || (words.size() - 1) % 2 != 0) return "error drag wants X1 Y1 X2 Y2 [X Y]...";
  std::vector<QPoint> points;
  // Each X Y pair is converted by the view's mapping into a canvas client point before any event
  // is built.
  const viewer::PageMapping mapping = view->Mapping();
  for (size_t i = 1; i + 1 < words.size(); i += 2) {
    int x = 0, y = 0;
    if (!Number(words[i], &x) || !Number(words[i + 1], &y)) return "error drag wants whole numbers";
    points.push_back(mapping.ToClient(QPoint(x, y)));
  }
  QWidget* canvas = view->Canvas();
  // Press at the first point, a move through each later point including the last, then release at
  // the last point. Moves report the left button held.
  PostMouse(canvas, QEvent::MouseButtonPress, points.front(), Qt::LeftButton, Qt::LeftButton);
  for (size_t i = 1; i < points.size(); ++i)
    PostMouse(canvas, QEvent::MouseMove, points[i], Qt::NoButton, Qt::LeftButton);
  PostMouse(canvas, QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
  Pump();
  return "ok";
}

std::string Type(const std::string& text) {
  QWidget* target = QApplication::focusWidget();
  if (!target) return "error nothing has the focus";
  for (size_t i = 0; i < text.size(); ++i) {
    // The two characters backslash and n become an Enter key, not a typed backslash.
    if (text.compare(i, 2, "\\n") == 0) {
      PostKey(target, Qt::Key_Return, "\r");
      ++i;
      continue;
    }
    // One key event per character (UTF-8 sequences stay whole).
    size_t length = 1;
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length. Continuation or other bytes below 0xC0 count as
    // one. `min` keeps a sequence cut off at the end of the text inside the string.
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    const QString character = QString::fromUtf8(text.data() + i, static_cast<qsizetype>(std::min(length, text.size() - i)));
    PostKey(target, Qt::Key_unknown, character);
    // Skips the rest of the sequence; the loop's own increment covers the last byte.
    i += length - 1;
  }
  Pump();
  return "ok";
}

}  // namespace

// Handlers are tried in a fixed order, and the first answer ends the search, so a name taken by an
// earlier handler never reaches a later check.
std::string Run(DocumentFrame& frame, const std::string& line) {
  InstallResponder();
  const std::vector<std::string> words = Words(line);
  if (words.empty()) return "error empty command";
  const std::string& name = words[0];
  // May be null. Commands that need a view either report an error or quietly do nothing.
  PageView* view = frame.ActiveView();

  if (auto answer = RunTransfer(frame, line)) return *answer;
  if (auto answer = RunImportCommand(frame, line)) return *answer;
  if (name == "blank") {
    const std::string path = Rest(line);
    // An empty rest passes nullptr, not an empty path.
    frame.OpenDocument(FOLIO_OPEN_DRAWING, path.empty() ? nullptr : path.c_str());
    return "ok";
  }
  if (name == "page") {
    int page = 0;
    if (words.size() != 2 || !Number(words[1], &page)) return "error page wants N";
    if (view) view->GoToPage(page, true);
    return "ok";
  }
  if (name == "zoom") {
    int mode = 0;
    if (words.size() != 2 || !Number(words[1], &mode) || mode < 0 || mode > 10) return "error zoom wants 0 to 10";
    // Both the zoom list and the view are set, so the chrome shows the same mode the view uses.
    frame.SelectZoomIndex(mode);
    if (view) view->SetZoom(mode, true);
    return "ok";
  }
  if (name == "scroll") {
    float x = 0, y = 0;
    if (words.size() != 3 || !Number(words[1], &x) || !Number(words[2], &y)) return "error scroll wants FX FY";
    if (view) view->ScrollToFraction(x, y);
    return "ok";
  }
  if (name == "tool") {
    if (words.size() != 2) return "error tool wants a name";
    for (const ToolName& tool : kTools) {
      if (words[1] != tool.name) continue;
      using commands::ToolKind;
      // Select and text tools already on return at once; issuing their command again would turn
      // them off, as the "none" branch below relies on.
      if (tool.command == commands::kSelect && frame.ToolKind() == ToolKind::kSelect) return "ok";
      if (tool.command == commands::kText && frame.ToolKind() == ToolKind::kText) return "ok";
      if (tool.command == 0) {
        // Off: the command of the current kind toggles it off.
        if (frame.ToolKind() == ToolKind::kSelect) frame.OnCommand(commands::kSelect);
        else if (frame.ToolKind() == ToolKind::kShape) frame.OnCommand(commands::kDraw);
        else if (frame.ToolKind() == ToolKind::kText) frame.OnCommand(commands::kText);
        return "ok";
      }
      frame.OnCommand(tool.command);
      return "ok";
    }
    return "error unknown tool " + words[1];
  }
  if (name == "color") {
    int entry = 0;
    if (words.size() != 3 || (words[1] != "pen" && words[1] != "fill") || !Number(words[2], &entry) || entry < 0 ||
        entry > 15)
      return "error color wants pen|fill N (0-15)";
    // The colour bar mode is switched only for this one palette command and then put back. The
    // chosen entry thus goes to pen or fill without the bar staying in that mode.
    const commands::ColourBarMode mode = frame.ColourBarMode();
    frame.SetColourBarMode(words[1] == "pen" ? commands::ColourBarMode::kPen : commands::ColourBarMode::kFill);
    frame.OnCommand(commands::kPaletteFirst + static_cast<unsigned>(entry));
    frame.SetColourBarMode(mode);
    return "ok";
  }
  if (auto sharing = RunSharing(frame, line)) return *sharing;
  if (name == "drag") return Drag(frame, words);
  if (name == "type") return Type(Rest(line));
  if (name == "key") {
    // Keys go to the view's canvas, so a view is required here, unlike "type", which uses the
    // focus widget.
    if (words.size() != 2 || !view) return "error key wants a name";
    for (const KeyName& key : kKeys) {
      if (words[1] != key.name) continue;
      PostKey(view->Canvas(), key.key, QString::fromLatin1(key.text));
      Pump();
      return "ok";
    }
    return "error unknown key " + words[1];
  }
  if (name == "message") {
    unsigned number = 0;
    uintptr_t wParam = 0;
    if (words.size() != 3 || !Number(words[1], &number) || !Number(words[2], &wParam))
      return "error message wants NUMBER WPARAM";
    // WPARAM is read as a pointer-sized unsigned number; the other message argument is always 0.
    FolioPostMessage(static_cast<QWidget*>(&frame), number, wParam, 0);
    Pump();
    return "ok";
  }
  if (name == "answer") {
    // Each choice replaces all of `answers`, keeping `installed` true and clearing any file path.
    if (words.size() == 2 && words[1] == "yes") answers = {platform::IDYES, {}, true};
    else if (words.size() == 2 && words[1] == "no") answers = {platform::IDNO, {}, true};
    else if (words.size() == 2 && words[1] == "cancel") answers = {platform::IDCANCEL, {}, true};
    else if (words.size() >= 3 && words[1] == "file") {
      const std::string rest = Rest(line);
      // Everything after "file " is the path, inner spaces included: "answer file my scan.png"
      // gives "my scan.png". File answers keep Yes for message boxes.
      answers = {platform::IDYES, rest.substr(rest.find(' ') + 1), true};
    } else {
      return "error answer wants yes|no|cancel|file PATH";
    }
    return "ok";
  }
  if (auto answer = RunChrome(frame, line)) return *answer;
  if (name == "state") return State(frame);
  if (name == "command") {
    unsigned id = 0;
    if (words.size() != 2 || !Number(words[1], &id)) return "error command wants ID";
    frame.OnCommand(id);
    return "ok";
  }
  if (name == "objects") return Objects(frame);
  if (name == "export-page") {
    if (!view) return "error no view";
    const QImage page = view->RenderPage();
    if (page.isNull()) return "error no page";
    // The rest of the line is the path as typed; an empty one fails to save and is reported as an
    // error.
    return page.save(QString::fromStdString(Rest(line)), "PNG") ? "ok" : "error cannot write " + Rest(line);
  }
  if (name == "export-pdf") {
    if (!view) return "error no view";
    const std::string path = Rest(line);
    if (path.empty()) return "error export-pdf wants PATH";
    const pdf::ExportResult result = view->ExportPdf(path);
    if (!result.ok) return "error " + result.error;
    return "ok pages=" + std::to_string(result.pages);
  }
  if (name == "screenshot") {
    // The canvas is repainted first, so the grab of the frame shows the current drawing.
    frame.ActiveView() ? frame.ActiveView()->Canvas()->UpdateWindow() : void();
    const QPixmap shot = frame.grab();
    return shot.save(QString::fromStdString(Rest(line)), "PNG") ? "ok" : "error cannot write " + Rest(line);
  }
  return "error unknown command " + name;
}

}  // namespace automation
