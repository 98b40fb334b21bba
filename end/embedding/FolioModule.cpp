/*
 * Holds the module's two globals, the current document frame and the session send callback, with
 * their getters and setters; the default callback forwards broadcast actions to the current
 * frame's SendAction.
 */
#include "embedding/FolioModule.h"

#include "embedding/DocumentFrame.h"

namespace folio {
namespace {
DocumentFrame* currentFrame = nullptr;
FolioSendCallback sendCallback = nullptr;
}  // namespace

DocumentFrame* CurrentFrame() { return currentFrame; }
void SetCurrentFrame(DocumentFrame* frame) { currentFrame = frame; }

FolioSendCallback SendCallback() { return sendCallback; }
void SetSendCallback(FolioSendCallback callback) { sendCallback = callback; }

int32_t DefaultSendCallback(int32_t target, int32_t, const uint8_t* data, int32_t length) {
  if (currentFrame && target == FOLIO_TARGET_ALL) currentFrame->SendAction(data, length);
  return 0;
}

}  // namespace folio
