// The frame's uploads: a document the local user opened goes to the room server
// over a transfer connection of its own while a modal dialog shows the progress.
// The dialog runs inside the connection's connected notification; the server's
// end packet, a timer and the connection's close end it.
#include <QDialog>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "embedding/DocumentFrame.h"
#include "folio.h"
#include "platform/Trace.h"
#include "protocol/Session.h"
#include "transfer/UploadProgressDialog.h"

int DocumentFrame::TransferPort() const {
  // Our room server takes uploads on the session's port; a file server of its
  // own is named by the setting.
  if (const char* configured = std::getenv("FOLIO_TRANSFER_PORT")) {
    int port = 0;
    const char* end = configured + std::strlen(configured);
    const auto result = std::from_chars(configured, end, port);
    if (result.ec == std::errc() && result.ptr == end && port > 0 && port <= 0xFFFF) return port;
  }
  return serverPort_;
}

void DocumentFrame::Upload(uint16_t viewNumber, const std::string& path) {
  // No server (no Connect yet), or an upload already running (its socket and
  // dialog stay as they are): the host gets the document to deal with.
  if (serverAddress_.empty() || transfer_) {
    if (transfer_) platform::Trace("upload running, handed to the host:%s\n", path.c_str());
    handOffPath_ = path;
    PostHostEvent(viewNumber, reinterpret_cast<platform::LPARAM>(handOffPath_.c_str()));
    return;
  }
  StartUpload(path, viewNumber);
}

// Forgets the transfer socket; its object goes once its notifications returned.
void DocumentFrame::DropTransfer() {
  if (!transfer_) return;
  session::SessionSocket* socket = transfer_;
  transfer_ = nullptr;
  socket->Close();
  platform::AsyncSocket::Destroy(socket);
}

void DocumentFrame::StartUpload(const std::string& path, uint16_t viewNumber) {
  uploadDialog_->SetName(path);
  transfer_ = new session::SessionSocket();
  transfer_->SetOwner(this);
  transfer_->SetFilePath(path);
  transfer_->SetViewNumber(viewNumber);
  if (!transfer_->Create(0, platform::AsyncSocket::FD_ALL_EVENTS)) {
    DropTransfer();
    PostHostEvent(FOLIO_EVENT_TRANSFER_FAILED, 0);
    return;
  }
  if (transfer_->Connect(serverAddress_, static_cast<unsigned>(TransferPort()))) {
    OnClientConnected(transfer_, 0);
    return;
  }
  if (transfer_->LastError() == platform::AsyncSocket::kWouldBlock) return;
  DropTransfer();
  PostHostEvent(FOLIO_EVENT_TRANSFER_FAILED, 0);
}

void DocumentFrame::TransferConnected(int error) {
  if (error != 0) {
    DropTransfer();
    PostHostEvent(FOLIO_EVENT_TRANSFER_FAILED, 0);
    return;
  }
  const std::vector<uint8_t> greeting =
      protocol::BuildTransferGreeting({protocol::kLoginRoom, sessionUserId_, linkKey_});
  if (transfer_->SendPacket(protocol::kTransferGreeting, greeting.data(), static_cast<int>(greeting.size())) != 0) {
    DropTransfer();
    PostHostEvent(FOLIO_EVENT_TRANSFER_FAILED, 0);
    return;
  }
  uploadDialog_->SetTotal(100);
  const long size = transfer_->StartFile(transfer_->FilePath(), sessionUserId_,
                                         static_cast<uint32_t>(transfer_->ViewNumber()));
  if (size == 0) {
    DropTransfer();
    PostHostEvent(FOLIO_EVENT_TRANSFER_FAILED, 2);
    return;
  }
  if (!transfer_) return;
  if (uploadDialog_->Total() == 100) uploadDialog_->SetTotal(static_cast<uint32_t>(size));
  // The rest of the upload happens inside the dialog's loop.
  if (uploadDialog_->RunModal() == QDialog::Accepted) return;
  if (transfer_) DropTransfer();  // the user cancelled: no event
  else platform::Trace("意外中断文件传输\n");
}

void DocumentFrame::TransferClosed() {
  DropTransfer();
  // After the server's end packet the file is stored; a close then is no failure.
  if (uploadDialog_->Total() == 0) {
    if (uploadDialog_->HasWindow()) uploadDialog_->EndDialog(true);
    return;
  }
  if (uploadDialog_->HasWindow()) uploadDialog_->EndDialog(false);
  PostHostEvent(FOLIO_EVENT_TRANSFER_FAILED, 1);
}

void DocumentFrame::OnFileProgress(session::SessionSocket* client, long bytesRead) {
  if (client == transfer_ && bytesRead >= 0) uploadDialog_->SetProgress(static_cast<uint32_t>(bytesRead));
}

void DocumentFrame::OnFileSent(session::SessionSocket* client) {
  if (client == transfer_) uploadDialog_->SetProgress(uploadDialog_->Total());
}

void DocumentFrame::OnTimer(unsigned id) {
  if (id != kUploadEndTimer) {
    platform::Window::OnTimer(id);
    return;
  }
  KillTimer(kUploadEndTimer);
  DropTransfer();
  if (uploadDialog_->HasWindow()) uploadDialog_->EndDialog(true);
}
