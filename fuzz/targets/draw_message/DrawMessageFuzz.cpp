// Received drawing messages: the input is a run of messages, each a u16 length
// followed by that many bytes, applied to one layer that is then painted and saved.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <cstdlib>

#include "annotation/CoolDraw.h"
#include "platform/Coding.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CCoolDraw layer;
  layer.Init(nullptr, 0, &DefaultPointerIcon());
  layer.SetOwner(3, 1);
  layer.SetTransform(0, 0, 1.0f);
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(Qt::white);
  platform::DC dc(&image);
  // The whole input as one message, then as a run of messages.
  layer.OnDrawMessage(data, size, &dc);
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t length = std::min<size_t>(platform::DecodeU16(data + at), size - at - 2);
    layer.OnDrawMessage(data + at + 2, length, &dc);
    at += 2 + length;
  }
  layer.Draw(&dc);
  layer.SelectInRect(PageRect{0, 0, 50, 50});
  layer.DeleteSelected();
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  layer.SaveBlock(out);
  return 0;
}
