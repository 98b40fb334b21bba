// Drawing blocks from files: read, paint, write back, read again.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <cstdlib>

#include "annotation/CoolDraw.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer in(&bytes);
  in.open(QIODevice::ReadOnly);
  CCoolDraw layer;
  layer.Init(nullptr, 0, &DefaultPointerIcon());
  layer.SetOwner(3, 1);
  size_t announced = 0;
  layer.SetSender([&](int, int, const uint8_t*, int length) { announced += static_cast<size_t>(length); });
  layer.LoadBlock(in);
  layer.LoadBlock(in);  // a second block from wherever the first left off

  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(Qt::white);
  platform::DC dc(&image);
  layer.Draw(&dc);
  for (const auto& r : layer.Objects()) HitTest(*r, 10, 10);

  QBuffer out;
  out.open(QIODevice::WriteOnly);
  layer.SaveBlock(out);
  out.close();
  QBuffer again(&out.buffer());
  again.open(QIODevice::ReadOnly);
  CCoolDraw copy;
  copy.SetOwner(3, 1);
  // Everything written is read back; a pointer mark saved as a plain object of this
  // user comes back as the user's own mark.
  size_t marks = 0;
  for (const auto& r : layer.Objects()) marks += r->kind == kDrawPointer && r->tail.empty();
  if (!copy.LoadBlock(again) || copy.Objects().size() + marks < layer.Objects().size()) std::abort();
  return 0;
}
