// The frame's application sharing: the push window shown and hidden (kShareBar)
// and the window under it shared (kShareWindow).
#include "embedding/DocumentFrame.h"
#include "folio.h"
#include "platform/Dialogs.h"
#include "platform/Trace.h"
#include "sharing/ShareButtonWindow.h"

// Made on first use and kept; its buttons issue commands back through OnCommand as the tool bar
// does.
ShareButtonWindow* DocumentFrame::PushWindow() {
  if (!push_) push_ = std::make_unique<ShareButtonWindow>([this](unsigned command) { OnCommand(command); });
  return push_.get();
}

void DocumentFrame::ShowShareFailure(const std::string& text) {
  platform::Trace("share failed:%s\n", text.c_str());
  platform::MessageBox(this, text, sharing::kShareCaption, platform::MB_OK | platform::MB_ICONINFORMATION);
}

// shareBarShown_ becomes true only after the push window showed; a failure shows a message and
// leaves it false.
void DocumentFrame::ToggleShareBar() {
  if (shareBarShown_) {
    shareBarShown_ = false;
    if (push_) push_->HidePushWindow();
    return;
  }
  std::string why;
  if (!PushWindow()->ShowPushWindow(this, &why)) {
    ShowShareFailure(why);
    return;
  }
  shareBarShown_ = true;
}

void DocumentFrame::ShareWindowUnderPush() {
  // In full screen this command only leaves full screen.
  if (fullScreen_) {
    ToggleFullScreen(true);
    return;
  }
  ShareButtonWindow* push = PushWindow();
  if (!isVisible()) {
    shareBarShown_ = false;
    push->HidePushWindow();
    return;
  }
  std::string why;
  const std::unique_ptr<sharing::X11Desktop> desktop = sharing::X11Desktop::OfApplication(&why);
  if (!desktop) {
    ShowShareFailure(why);
    return;
  }
  const QPoint corner = push->pos();
  const bool wasShown = push->isVisible();
  // The push window is hidden before the lookup so the window under its corner is found rather
  // than itself; when nothing is found it is shown again only if it was shown before.
  push->hide();
  const sharing::WindowId window = desktop->WindowAt(corner, push->WindowId());
  const std::optional<QRect> rect = window != 0 ? desktop->WindowRect(window) : std::nullopt;
  if (!rect) {
    if (wasShown) push->show();
    return;
  }
  sharing::AnimateShareFrame(*desktop, *rect);
  desktop->Raise(window);
  desktop->Sync();
  // The share goes through OpenDocument, the same path as the host's share-window request.
  OpenDocument(FOLIO_OPEN_SHARE_WINDOW, &window);
  if (shareBarShown_) {
    shareBarShown_ = false;
    push->HidePushWindow();
  }
}
