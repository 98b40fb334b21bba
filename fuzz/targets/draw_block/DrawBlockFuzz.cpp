// Drawing blocks from files, through the page model alone (no GUI application):
// read, pick, write back, read again.
#include <QBuffer>
#include <cstdlib>

#include "drawing/PageDrawing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer in(&bytes);
  in.open(QIODevice::ReadOnly);
  drawing::PageDrawing page;
  page.SetOwner(3, 1);
  size_t announced = 0;
  page.SetSender([&](int, int, const uint8_t*, int length) { announced += static_cast<size_t>(length); });
  page.LoadBlock(in);
  page.LoadBlock(in);  // a second block from wherever the first left off

  for (const auto& r : page.Objects()) HitTest(*r, 10, 10);
  page.FindObjectAt(10, 10);
  page.SelectInRect(drawing::PageRect{0, 0, 64, 64});

  QBuffer out;
  out.open(QIODevice::WriteOnly);
  page.SaveBlock(out);
  out.close();
  QBuffer again(&out.buffer());
  again.open(QIODevice::ReadOnly);
  drawing::PageDrawing copy;
  copy.SetOwner(3, 1);
  // Everything written is read back; a pointer mark saved as a plain object of this
  // user comes back as the user's own mark.
  size_t marks = 0;
  for (const auto& r : page.Objects()) marks += r->kind == drawing::kDrawPointer && r->tail.empty();
  if (!copy.LoadBlock(again) || copy.Objects().size() + marks < page.Objects().size()) std::abort();
  return 0;
}
