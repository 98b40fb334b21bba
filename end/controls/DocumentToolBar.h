// DocumentToolBar: the document window's tool bar. Floating, its window has no close
// box; a double click does not dock or float it; a press off the buttons is
// dropped, so the bar cannot be dragged by its background; while the no-erase flag
// is set its background is left to its owner.
#pragma once

#include <QToolBar>

class DocumentToolBar : public QToolBar {
 public:
  explicit DocumentToolBar(const QString& title, QWidget* parent = nullptr);

  void SetNoErase(bool noErase) { noErase_ = noErase; }
  bool NoErase() const { return noErase_; }
  // Whether the floating window's close box has been taken away.
  bool FloatingHandled() const { return floatingHandled_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnTopLevelChanged(bool floating);

  bool floatingHandled_ = false;
  bool noErase_ = false;
};
