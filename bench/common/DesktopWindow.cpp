/*
 * Puts a DocumentFrame inside a host QWidget, makes it the current frame and routes its sends
 * through folio::DefaultSendCallback before showing the host. Connect starts a connection, then
 * pumps Qt events until the session reports a nonzero user id.
 */
#include "DesktopWindow.h"

#include "FolioHostProcess.h"
#include "embedding/FolioModule.h"

namespace bench {
namespace {

int32_t ToSession(int32_t target, int32_t kind, const uint8_t* data, int32_t length) {
  return folio::DefaultSendCallback(target, kind, data, length);
}

}  // namespace

DesktopWindow::DesktopWindow(int width, int height) {
  host_.resize(width, height);
  frame_ = new DocumentFrame(&host_);
  frame_->setGeometry(0, 0, width, height);
  folio::SetCurrentFrame(frame_);
  folio::SetSendCallback(&ToSession);
  frame_->SendMessage(8955, 222, 0);
  host_.show();
}

DesktopWindow::~DesktopWindow() {
  frame_->CloseSockets();
  // The current frame is cleared before the frame is deleted, so the registration never names a
  // freed frame.
  folio::SetCurrentFrame(nullptr);
  delete frame_;
}

bool DesktopWindow::Connect(int port, int timeoutMs) {
  frame_->Connect("127.0.0.1", port);
  return PumpUntil([&] { return frame_->SessionUserId() != 0; }, timeoutMs);
}

}  // namespace bench
