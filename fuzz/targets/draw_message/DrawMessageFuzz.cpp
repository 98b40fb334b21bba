// Received drawing messages, through the page model alone (no GUI application): the
// input is a run of messages, each a u16 length followed by that many bytes, applied
// to one page that is then picked from, edited and saved.
#include <QBuffer>
#include <algorithm>
#include <cstdlib>

#include "drawing/PageDrawing.h"
#include "coding/LittleEndian.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  drawing::PageDrawing page;
  page.SetOwner(3, 1);
  // The whole input as one message, then as a run of messages.
  page.ApplyMessage(data, size);
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t length = std::min<size_t>(coding::DecodeU16(data + at), size - at - 2);
    const drawing::AppliedMessage applied = page.ApplyMessage(data + at + 2, length);
    if (applied.change == drawing::AppliedMessage::Change::kAdded && applied.added != page.Objects().back().get())
      std::abort();
    at += 2 + length;
  }
  page.SelectInRect(drawing::PageRect{0, 0, 50, 50});
  page.RecolourSelectionPen(0x00FF0000);
  page.DeleteSelected();
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  page.SaveBlock(out);
  return 0;
}
