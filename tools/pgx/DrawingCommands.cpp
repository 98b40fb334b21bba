// pgx skt and render-skt: the records of a drawing document, and one page's layer
// painted through the drawing layer's own renderer.
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "PgxCommands.h"
#include "annotation/CoolDraw.h"
#include "annotation/DrawMessages.h"
#include "annotation/RecordText.h"
#include "platform/DC.h"
#include "platform/Coding.h"

namespace pgx {
namespace {

// Opens a drawing document and reads its magic and page count.
bool OpenDrawing(const std::string& path, QFile* file, int32_t* pages, std::string* error) {
  file->setFileName(QString::fromStdString(path));
  if (!file->open(QIODevice::ReadOnly)) {
    *error = path + ": cannot open the file";
    return false;
  }
  uint8_t head[8];
  if (file->read(reinterpret_cast<char*>(head), 8) != 8 || std::string(head, head + 4) != "SKT ") {
    *error = path + ": not a drawing document (no \"SKT \" header)";
    return false;
  }
  *pages = platform::DecodeI32(head + 4);
  return true;
}

}  // namespace

int RunSkt(const Args& args) {
  if (args.size() != 1) return Usage("skt");
  QFile file;
  int32_t pages = 0;
  std::string error;
  if (!OpenDrawing(args[0], &file, &pages, &error)) return Fail(error);
  std::printf("pages %d\n", pages);
  for (int page = 0; page < pages; ++page) {
    bool complete = false;
    for (const DrawRecord& r : ReadDrawBlock(file, &complete)) std::printf("%s\n", RecordLine(page, r).c_str());
    if (!complete) {
      std::fflush(stdout);
      return Fail(args[0] + ": the block of page " + std::to_string(page) + " is cut short or damaged");
    }
  }
  std::fflush(stdout);
  if (!file.atEnd()) return Fail(args[0] + ": bytes follow the last block");
  return kExitOk;
}

int RunRenderSkt(const Args& args) {
  long page = 0, width = 0, height = 0;
  if (args.size() != 5) return Usage("render-skt");
  if (!ParseNumber(args[1], &page) || page < 0) return Fail("page must be a number from 0: " + args[1]);
  if (!ParseNumber(args[2], &width) || width < 1 || width > 16384 || !ParseNumber(args[3], &height) ||
      height < 1 || height > 16384)
    return Fail("width and height must be numbers from 1 to 16384");
  QFile file;
  int32_t pages = 0;
  std::string error;
  if (!OpenDrawing(args[0], &file, &pages, &error)) return Fail(error);
  if (page >= pages)
    return Fail(args[0] + ": no page " + args[1] + " (the document has " + std::to_string(pages) + ")");
  for (long skipped = 0; skipped < page; ++skipped) {
    bool complete = false;
    ReadDrawBlock(file, &complete);
    if (!complete) return Fail(args[0] + ": the block of page " + std::to_string(skipped) + " is cut short");
  }
  // Text is laid out with the system's fonts, which needs a GUI application; no
  // display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "pgx";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QGuiApplication> app;
  if (!QGuiApplication::instance()) app = std::make_unique<QGuiApplication>(argc, argv);

  CCoolDraw layer;
  layer.Init(nullptr, static_cast<int>(page), &DefaultPointerIcon());
  if (!layer.LoadBlock(file)) std::fprintf(stderr, "pgx: %s: the block of page %ld is cut short; painting what was read\n",
                                           args[0].c_str(), page);
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
  if (image.isNull())
    return Fail(args[4] + ": " + NoMemoryFor(static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
  image.fill(Qt::white);
  {
    platform::DC dc(&image);
    layer.Draw(&dc);
  }
  if (!image.save(QString::fromStdString(args[4]), "PNG")) return Fail(args[4] + ": cannot write the PNG file");
  return kExitOk;
}

}  // namespace pgx
