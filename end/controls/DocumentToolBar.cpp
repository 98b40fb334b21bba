#include "controls/DocumentToolBar.h"

#include <QMouseEvent>
#include <QToolButton>

DocumentToolBar::DocumentToolBar(const QString& title, QWidget* parent) : QToolBar(title, parent) {
  setObjectName(title);
  QObject::connect(this, &QToolBar::topLevelChanged, this, [this](bool floating) { OnTopLevelChanged(floating); });
}

void DocumentToolBar::OnTopLevelChanged(bool floating) {
  if (!floating) {
    floatingHandled_ = false;
    return;
  }
  if (floatingHandled_) return;
  // A floating tool bar is a tool window of its own: keep its title, drop the close box.
  setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) & ~Qt::WindowCloseButtonHint);
  show();
  floatingHandled_ = true;
}

void DocumentToolBar::mousePressEvent(QMouseEvent* event) {
  // Presses on the background would start a drag of the bar: drop them.
  if (!qobject_cast<QToolButton*>(childAt(event->position().toPoint()))) {
    event->accept();
    return;
  }
  QToolBar::mousePressEvent(event);
}

void DocumentToolBar::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void DocumentToolBar::paintEvent(QPaintEvent* event) {
  // With no-erase the owner's background (painted behind the bar) shows through.
  if (!noErase_) QToolBar::paintEvent(event);
}
