// Drawing files exported as PDF, as pgx export-pdf and the window's save command
// write them: the first page read through the page model, then painted on a PDF
// page (paths, blend modes, text laid out and its fonts subset) and the file
// finished. Text needs the system's fonts, so this target starts a GUI application.
#include <QBuffer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdlib>

#include "drawing/DrawingFile.h"
#include "drawing/PageDrawing.h"
#include "pdf/PageSources.h"
#include "pdf/PdfExport.h"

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
  auto white = pdf::WhitePages(1, 64, 64);
  const pdf::ExportResult result =
      pdf::ExportPdf(*white, {&page}, folder->filePath("out.pdf").toStdString());
  if (!result.ok) std::abort();  // a white page with any drawing is always written
  return 0;
}
