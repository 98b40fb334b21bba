// The frame's side of its chrome: the zoom list's choice, where the views go, and
// full screen (the frame leaves its host to become a screen-filling window of its
// own, and goes back).
#include <QApplication>
#include <QScreen>

#include "embedding/FrameChrome.h"
#include "embedding/DocumentFrame.h"
#include "sharing/ShareButtonWindow.h"
#include "folio.h"
#include "viewer/PageView.h"

void DocumentFrame::ChooseZoom(int index) {
  if (index < 0 || index > viewer::kZoomFitHeight) return;
  zoomIndex_ = index;
  if (activeView_) activeView_->SetZoom(index, true);
}

void DocumentFrame::LayOutViews() {
  if (!chrome_ || !mainView_) return;
  const QRect area = chrome_->ViewHost()->rect();
  mainView_->setGeometry(area);
  for (int i = 0; i < TabCount(); ++i)
    if (PageView* view = TabView(i)) view->setGeometry(area);
}

// The focus stays behind in the window the frame leaves, pointing at a widget of
// the frame, unless it is taken away first.
static void ClearFocusWithin(QWidget* frame) {
  for (QWidget* w : {QApplication::focusWidget(), frame->window()->focusWidget()})
    if (w && (w == frame || frame->isAncestorOf(w) || frame->window() == w->window())) w->clearFocus();
}

void DocumentFrame::ToggleFullScreen(bool report) {
  ClearFocusWithin(this);
  if (!fullScreen_) {
    colourBarMode_ = commands::ColourBarMode::kPen;
    savedParent_ = parentWidget();
    savedGeometry_ = geometry();
    fullScreen_ = true;
    // Nothing rides on other windows while the class sees the document full screen.
    if (shareBarShown_) {
      shareBarShown_ = false;
      if (push_) push_->HidePushWindow();
    }
    hide();
    chrome_->EnterFullScreen();
    // A window of its own, without caption or border, over the whole screen.
    QScreen* screen = savedParent_ ? savedParent_->screen() : QGuiApplication::primaryScreen();
    setParent(nullptr, Qt::Window | Qt::FramelessWindowHint);
    // Without a window manager to honour the full-screen state the size is set here.
    if (screen) setGeometry(screen->geometry());
    showFullScreen();
    raise();
    activateWindow();
  } else {
    hide();
    setParent(savedParent_.data(), Qt::Widget);
    setGeometry(savedGeometry_);
    chrome_->LeaveFullScreen(role_, viewerMayDraw_);
    show();
    fullScreen_ = false;
    LayOut();
  }
  if (report && role_ == commands::Role::kPresenter && activeView_) activeView_->SendFullScreen(fullScreen_);
}
