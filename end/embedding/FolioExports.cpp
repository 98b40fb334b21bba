// The four exports of libend.so.
#include <QWidget>

#include "embedding/FolioModule.h"
#include "embedding/DocumentFrame.h"
#include "folio.h"

extern "C" {

FOLIO_API void* Folio_Create(FolioRect rect, void* parent, FolioSendCallback callback) {
  auto* host = static_cast<QWidget*>(parent);
  if (host == nullptr) return nullptr;  // a child window needs a parent
  auto* frame = new DocumentFrame(host);
  folio::SetCurrentFrame(frame);
  frame->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  frame->show();
  folio::SetSendCallback(callback);
  frame->SendMessage(FOLIO_MSG_READY, FOLIO_READY_MAGIC, 0);
  frame->SetHostWindow(host);
  if (callback == nullptr) folio::SetSendCallback(&folio::DefaultSendCallback);
  return static_cast<QWidget*>(frame);
}

FOLIO_API int32_t Folio_Connect(const char* server, int32_t port) {
  DocumentFrame* frame = folio::CurrentFrame();
  if (frame == nullptr || server == nullptr) return 0;
  return frame->Connect(server, port) ? 1 : 0;
}

FOLIO_API int32_t Folio_OpenFile(int32_t type, const void* argument) {
  DocumentFrame* frame = folio::CurrentFrame();
  if (frame == nullptr) return 0;
  return frame->OpenDocument(type, argument);
}

FOLIO_API void Folio_Clear(void) {
  DocumentFrame* frame = folio::CurrentFrame();
  if (frame == nullptr) return;
  frame->CloseSockets();
  frame->hide();
  folio::SetCurrentFrame(nullptr);
  // A handler of the frame may still be on the stack (a host that clears from
  // inside a nested loop); the frame then goes when control is back in the loop.
  if (frame->IsInSocketNotification()) frame->deleteLater();
  else delete frame;
}

}  // extern "C"
