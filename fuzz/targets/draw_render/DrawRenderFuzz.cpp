// Drawing blocks from files painted as the view paints a page: every record, the
// pointer mark and the selection frames, on a device context with the zoom of a
// page view. Text needs the system's fonts, so this target (unlike the model's)
// starts a GUI application.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <cstdlib>

#include "drawing/PageDrawing.h"
#include "platform/DC.h"
#include "rendering/DcSurface.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer in(&bytes);
  in.open(QIODevice::ReadOnly);
  drawing::PageDrawing page;
  page.SetOwner(3, 1);
  page.LoadBlock(in);
  page.SelectInRect(drawing::PageRect{0, 0, 64, 64});

  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (const int viewport : {64, 150}) {
    platform::DC dc(&image);
    dc.SetMapMode(platform::MM_ISOTROPIC);
    dc.SetWindowExt(64, 64);
    dc.SetViewportExt(viewport, viewport);
    rendering::PaintPage(dc, page);
  }
  return 0;
}
