// The library's module state: the one document window and the session send
// callback. Every part of the library reaches the frame through CurrentFrame().
#pragma once

#include "folio.h"

class DocumentFrame;

namespace folio {

DocumentFrame* CurrentFrame();
void SetCurrentFrame(DocumentFrame* frame);

// The callback given to Folio_Create, or the default one. Never null while a
// window exists.
FolioSendCallback SendCallback();
void SetSendCallback(FolioSendCallback callback);

// The built-in callback: hands broadcast actions (target 0) to the frame's session
// socket as 'o' packets; anything else, or no window, does nothing.
int32_t DefaultSendCallback(int32_t target, int32_t kind, const uint8_t* data, int32_t length);

}  // namespace folio
