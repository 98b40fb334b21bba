/*
 * Builds and drives the modal upload progress dialog: a grid with the path, the total, a 0–100 bar
 * and the sent count, plus a Cancel button that goes through the overridden reject. Until SetTotal
 * runs, total_ is 1, so any nonzero sent count shows as 100 percent. RunModal resets the bar and
 * the sent label before exec. EndDialog calls done directly, so the frame's ending skips the
 * yes/no question.
 */
#include "transfer/UploadProgressDialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "platform/Dialogs.h"
#include "transfer/SizeText.h"

UploadProgressDialog::UploadProgressDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8("上传文档..."));
  setModal(true);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QString::fromUtf8("正在上传文档,请等待..."), this), 0, 0, 1, 2);
  totalLabel_ = new QLabel("0", this);
  totalLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(totalLabel_, 1, 0);
  grid->addWidget(new QLabel("Bytes", this), 1, 1);
  name_ = new QLineEdit(this);
  name_->setReadOnly(true);
  grid->addWidget(name_, 2, 0, 1, 2);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  grid->addWidget(bar_, 3, 0, 1, 2);
  sentLabel_ = new QLabel("0", this);
  sentLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(sentLabel_, 4, 0);
  grid->addWidget(new QLabel("Bytes", this), 4, 1);
  cancel_ = new QPushButton(QString::fromUtf8("取消"), this);
  // Not auto-default, so Enter does not press Cancel as the dialog's default button.
  cancel_->setAutoDefault(false);
  grid->addWidget(cancel_, 5, 1);
  // A click goes through the overridden reject, so the user is asked before the dialog closes.
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
}

void UploadProgressDialog::SetName(const std::string& path) { name_->setText(QString::fromStdString(path)); }

void UploadProgressDialog::SetTotal(uint32_t total) {
  total_ = total;
  totalLabel_->setText(QString::fromStdString(transfer::TotalSizeText(total)));
}

void UploadProgressDialog::SetProgress(uint32_t sent) {
  // Progress that arrives while the dialog is hidden, before RunModal or after it has ended, is
  // dropped and leaves the bar and labels as they are.
  if (!HasWindow()) return;
  const int percent = transfer::ProgressPercent(sent, total_);
  // ProgressPercent gives -1 for a total of 0; the bar then keeps its last value while the sent
  // label still updates.
  if (percent >= 0) bar_->setValue(percent);
  sentLabel_->setText(QString::fromStdString(transfer::SentSizeText(sent)));
}

int UploadProgressDialog::RunModal() {
  bar_->setValue(0);
  sentLabel_->setText("0");
  return exec();
}

void UploadProgressDialog::EndDialog(bool ok) { done(ok ? QDialog::Accepted : QDialog::Rejected); }

void UploadProgressDialog::reject() {
  // Only a yes answer closes the dialog as Rejected; a no leaves it open.
  if (platform::MessageBox(this, "是否取消文件传输?", "确认", platform::MB_YESNO | platform::MB_ICONQUESTION) ==
      platform::IDYES)
    QDialog::reject();
}

QString UploadProgressDialog::TotalText() const { return totalLabel_->text(); }
QString UploadProgressDialog::SentText() const { return sentLabel_->text(); }
int UploadProgressDialog::Percent() const { return bar_->value(); }
