// The main dialog of podium: asks for the classroom server, logs in through the
// document window library, then becomes the class window that the document window
// fills, and shows the library's host events as message boxes.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

#include "PodiumLogic.h"
#include "ScriptPlayer.h"

class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;

class PodiumDlg : public QDialog {
 public:
  // How a message box is shown: modal, owned by the dialog, OK only. Tests record
  // the texts instead.
  using MessageBoxFn = std::function<void(QWidget* owner, const std::string& text)>;

  // Makes the document window (hidden until logged in). `options` must outlive
  // the dialog, and so must `script`, which runs after the first login.
  explicit PodiumDlg(const podium::Options& options, podium::ScriptPlayer* script = nullptr,
                     QWidget* parent = nullptr);
  ~PodiumDlg() override;

  void SetMessageBox(MessageBoxFn box) { messageBox_ = std::move(box); }

  // The log-in button.
  void OnLogin();
  // The system menu's about entry (here: the Help menu's).
  void OnAbout();

  void* DocumentWindow() const { return documentWindow_; }
  int32_t UserId() const { return userId_; }
  QLineEdit* AddressBox() const { return address_; }
  QPushButton* LoginButton() const { return login_; }
  QPushButton* CancelButton() const { return cancel_; }
  // The height of the menu bar inside the window (0 when the desktop shows it).
  int MenuHeight() const;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Enter presses the default button, log-in; it does not end the dialog.
  void accept() override { OnLogin(); }
  // In class, Escape belongs to the document window (full screen), not to the
  // dialog: only the window's close button ends the class.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnHostEvent(uintptr_t wParam, intptr_t lParam);
  void LoginControls(bool on);
  void EnterClass(int32_t userId);
  void PlaceDocumentWindow();
  void Message(const std::string& text);

  const podium::Options& options_;
  podium::ScriptPlayer* script_;
  MessageBoxFn messageBox_;
  QMenuBar* menu_ = nullptr;
  QLabel* label_ = nullptr;
  QLineEdit* address_ = nullptr;
  QPushButton* login_ = nullptr;
  QPushButton* cancel_ = nullptr;
  void* documentWindow_ = nullptr;
  int32_t userId_ = 0;
  bool scriptStarted_ = false;
  bool inClass_ = false;
};
