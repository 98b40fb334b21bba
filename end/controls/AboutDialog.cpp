/*
 * Builds a modal about box on a grid: the logo at 32 by 32 pixels spans rows 0 to 2 of column 0,
 * three text lines fill rows 0 to 2 of column 1, and an OK button runs across both columns in row
 * 3.
 */
#include "controls/AboutDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutDialog");
  setWindowTitle("About Folio");
  auto* grid = new QGridLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(":/folio/icons/logo.svg").pixmap(32, 32));
  grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
  const char* lines[] = {"Folio shared documents for online classrooms", "Release 3.06, 2026",
                         "Made by the Folio classroom team"};
  for (int i = 0; i < 3; ++i) grid->addWidget(new QLabel(QString::fromUtf8(lines[i]), this), i, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  // OK accepts the dialog; there is no other button.
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  grid->addWidget(buttons, 3, 0, 1, 2);
  setModal(true);
}
