// The about box: the icon, the program and its version, OK.
#pragma once

#include <QDialog>

class PodiumAboutDialog : public QDialog {
 public:
  explicit PodiumAboutDialog(QWidget* parent);
};
