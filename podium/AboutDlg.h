// The about box: the icon, the program and its version, OK.
#pragma once

#include <QDialog>

class AboutDlg : public QDialog {
 public:
  explicit AboutDlg(QWidget* parent);
};
