// Drawing files painted as pgx render-skt and the view paint them: the first page
// read through the page model, then every record, the pointer mark and the
// selection frames on a device context at two zooms; and the same page exported as
// a PDF, as pgx export-pdf and the save command write it (paths, blend modes, text
// laid out and its font subset, the file finished). Text needs the system's fonts,
// so this target (unlike the model's) starts a GUI application.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <cstdlib>

#include "drawing/DrawingFile.h"
#include "drawing/PageDrawing.h"
#include "pdf/PageSources.h"
#include "pdf/PdfExport.h"
#include "platform/DC.h"
#include "rendering/DcSurface.h"

namespace {
QTemporaryDir* folder = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication app(*argc, *argv);
  static QTemporaryDir dir;
  folder = &dir;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QBuffer file;
  file.setData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  file.open(QIODevice::ReadOnly);
  int32_t pages = 0;
  if (!drawing::ReadDrawingFileHeader(file, &pages) || pages < 1) return 0;
  drawing::PageDrawing page;
  page.LoadBlock(file);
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
  // A white page with any drawing on it is always written.
  auto white = pdf::WhitePages(1, 64, 64);
  if (!pdf::ExportPdf(*white, {&page}, folder->filePath("out.pdf").toStdString()).ok) std::abort();
  return 0;
}
