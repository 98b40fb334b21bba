// UploadProgressDialog: the modal progress dialog of an upload. It shows the path, the
// total and the bytes sent with a percentage bar. Cancel (or Escape) asks first;
// Enter does nothing; only the frame ends it with OK once the server has the file.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class UploadProgressDialog : public QDialog {
 public:
  explicit UploadProgressDialog(QWidget* parent);

  void SetName(const std::string& path);
  // Stores the total and shows it ("大小:...").
  void SetTotal(uint32_t total);
  uint32_t Total() const { return total_; }
  // Bytes sent so far; shown only while the dialog is up.
  void SetProgress(uint32_t sent);

  // Runs the dialog modally; QDialog::Accepted only when the frame ended it with OK.
  int RunModal();
  // True while the dialog is shown.
  bool HasWindow() const { return isVisible(); }
  // Ends the dialog: `ok` as the frame's completion, otherwise as a cancel.
  void EndDialog(bool ok);

  // Read by tests.
  QString TotalText() const;
  QString SentText() const;
  int Percent() const;
  QPushButton* CancelButton() const { return cancel_; }

  void accept() override {}  // Enter does not close it
  void reject() override;    // Cancel and Escape ask first

 private:
  QLabel* totalLabel_;
  QLineEdit* name_;
  QProgressBar* bar_;
  QLabel* sentLabel_;
  QPushButton* cancel_;
  uint32_t total_ = 1;
};
