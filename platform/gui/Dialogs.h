// Message boxes and file dialogs. A process-wide responder can answer them instead
// of the user: tests install one that records each request and returns a scripted
// answer, so nothing ever waits for a person.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace platform {

// Message box styles (buttons in the low nibble, icon in the next one).
enum MessageBoxStyle : unsigned {
  MB_OK = 0x00,
  MB_OKCANCEL = 0x01,
  MB_YESNOCANCEL = 0x03,
  MB_YESNO = 0x04,
  MB_ICONSTOP = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONEXCLAMATION = 0x30,
  MB_ICONINFORMATION = 0x40,
};

// Answers of a message box.
enum DialogResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

struct DialogRequest {
  // kPrint: the print dialog; the answer's path names the chosen printer.
  enum class Kind { kMessageBox, kOpenFile, kSaveFile, kPrint };
  Kind kind = Kind::kMessageBox;
  std::string text;     // message box text
  std::string caption;  // title of the box or dialog
  unsigned style = 0;   // message box style
  std::string filter;   // file dialogs: "Name (*.a *.b);;Other (*)"
  std::string initialPath;
};

struct DialogAnswer {
  int button = IDCANCEL;  // message boxes; IDOK or IDCANCEL for file dialogs
  std::string path;       // file dialogs, when accepted
  int choice = 0;         // a file dialog's extra choice (the open dialog's rotation row)
};

using DialogResponder = std::function<DialogAnswer(const DialogRequest&)>;

// Installs the responder (an empty function restores real dialogs). Returns the
// previous one.
DialogResponder SetDialogResponder(DialogResponder responder);

// The responder's answer to `request`, or nothing when no responder is installed
// (for dialogs of our own that a responder answers as a whole).
std::optional<DialogAnswer> AskResponder(const DialogRequest& request);

// Shows a message box; returns the button pressed (IDOK, IDCANCEL, IDYES, IDNO).
int MessageBox(QWidget* parent, const std::string& text, const std::string& caption,
               unsigned style = MB_OK);

// File dialogs; the chosen path, or nothing when cancelled.
std::optional<std::string> GetOpenFileName(QWidget* parent, const std::string& caption,
                                           const std::string& filter,
                                           const std::string& initialPath = {});
std::optional<std::string> GetSaveFileName(QWidget* parent, const std::string& caption,
                                           const std::string& filter,
                                           const std::string& initialPath = {});

}  // namespace platform
