// IconButton: a push button drawn by itself: an inner edge round the whole button,
// sunken while pressed and raised otherwise, and its icon at the top left.
#pragma once

#include <QPushButton>

class IconButton : public QPushButton {
 public:
  explicit IconButton(QWidget* parent = nullptr) : QPushButton(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};
