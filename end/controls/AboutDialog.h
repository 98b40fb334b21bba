// AboutDialog: the document window's about box, an icon, three lines and OK.
#pragma once

#include <QDialog>

class AboutDialog : public QDialog {
 public:
  explicit AboutDialog(QWidget* parent = nullptr);
};
