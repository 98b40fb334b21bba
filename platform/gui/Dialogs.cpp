/*
 * Routes message boxes and file dialogs either to a process-wide responder function or to real Qt
 * dialogs. Each public call builds a DialogRequest. When a responder is installed it answers and
 * no window opens; otherwise ShowMessageBox or a Qt file dialog is shown. The responder is one
 * function-local static, so SetDialogResponder, AskResponder, MessageBox and the file helpers all
 * see the same one.
 */
#include "platform/Dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QString>

namespace platform {
namespace {

// Created on first use; an empty std::function here means real dialogs are shown.
DialogResponder& Responder() {
  static DialogResponder responder;
  return responder;
}

int ShowMessageBox(QWidget* parent, const DialogRequest& request) {
  QMessageBox box(parent);
  box.setText(QString::fromStdString(request.text));
  box.setWindowTitle(QString::fromStdString(request.caption));
  // The icon sits in the second nibble and the buttons in the low one. For MB_YESNO |
  // MB_ICONQUESTION, which is 0x24, masking with 0xF0 gives 0x20, a question icon, and masking
  // with 0x0F gives 0x04, Yes and No buttons.
  switch (request.style & 0xF0) {
    case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  switch (request.style & 0x0F) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNOCANCEL:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    // Any other button nibble, 0x02 among them, falls back to OK alone.
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  switch (box.exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    // Escape or closing the window gives neither Ok, Yes nor No. An OK-only box then reports IDOK
    // and every other box reports IDCANCEL.
    default: return (request.style & 0x0F) == MB_OK ? IDOK : IDCANCEL;
  }
}

std::optional<std::string> FileDialog(QWidget* parent, DialogRequest request) {
  if (Responder()) {
    DialogAnswer answer = Responder()(request);
    // A responder's file answer counts only when it pressed IDOK and gave a path; its choice field
    // is not read here.
    if (answer.button != IDOK || answer.path.empty()) return std::nullopt;
    return answer.path;
  }
  const QString caption = QString::fromStdString(request.caption);
  const QString filter = QString::fromStdString(request.filter);
  const QString initial = QString::fromStdString(request.initialPath);
  QString selected;
  QString chosen = request.kind == DialogRequest::Kind::kOpenFile
                       ? QFileDialog::getOpenFileName(parent, caption, initial, filter)
                       : QFileDialog::getSaveFileName(parent, caption, initial, filter, &selected);
  if (chosen.isEmpty()) return std::nullopt;
  // A name typed without an extension takes the one of the format chosen.
  static const QRegularExpression kOneExtension(QStringLiteral("\\(\\*(\\.[A-Za-z0-9]+)\\)$"));
  // Example: with the filter entry Slides (*.pds) selected and the name notes typed, chosen
  // becomes notes.pds. An entry listing several patterns, such as (*.a *.b), does not match, so
  // nothing is added.
  if (request.kind == DialogRequest::Kind::kSaveFile && QFileInfo(chosen).suffix().isEmpty())
    if (const QRegularExpressionMatch match = kOneExtension.match(selected); match.hasMatch())
      chosen += match.captured(1);
  return chosen.toStdString();
}

}  // namespace

DialogResponder SetDialogResponder(DialogResponder responder) {
  // The old responder is moved out before the new one is stored, so the caller gets it back and
  // can reinstall it later.
  DialogResponder previous = std::move(Responder());
  Responder() = std::move(responder);
  return previous;
}

std::optional<DialogAnswer> AskResponder(const DialogRequest& request) {
  if (!Responder()) return std::nullopt;
  return Responder()(request);
}

int MessageBox(QWidget* parent, const std::string& text, const std::string& caption,
               unsigned style) {
  DialogRequest request;
  request.kind = DialogRequest::Kind::kMessageBox;
  request.text = text;
  request.caption = caption;
  request.style = style;
  // A responder's button is returned as it is, without the fallback mapping that ShowMessageBox
  // applies.
  if (Responder()) return Responder()(request).button;
  return ShowMessageBox(parent, request);
}

std::optional<std::string> GetOpenFileName(QWidget* parent, const std::string& caption,
                                           const std::string& filter,
                                           const std::string& initialPath) {
  return FileDialog(parent, {DialogRequest::Kind::kOpenFile, {}, caption, 0, filter, initialPath});
}

std::optional<std::string> GetSaveFileName(QWidget* parent, const std::string& caption,
                                           const std::string& filter,
                                           const std::string& initialPath) {
  return FileDialog(parent, {DialogRequest::Kind::kSaveFile, {}, caption, 0, filter, initialPath});
}

}  // namespace platform
