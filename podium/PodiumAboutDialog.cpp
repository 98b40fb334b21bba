/*
 * Builds the about box: the program icon at 32 x 32 beside the version text, with one default OK
 * button at the right that accepts the dialog.
 */
#include "PodiumAboutDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "PodiumIcon.h"

PodiumAboutDialog::PodiumAboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8("关于 Podium"));
  auto* icon = new QLabel;
  icon->setPixmap(podium::Icon().pixmap(32, 32));
  auto* text = new QLabel(QString::fromUtf8("Podium 1.0 版"));
  auto* ok = new QPushButton(QString::fromUtf8("确定"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addSpacing(12);
  top->addWidget(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  // SetFixedSize sizes the dialog to its layout's size hint and keeps the user from resizing it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}
