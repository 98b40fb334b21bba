// pgx skt and render-skt: the records of a drawing document as stored, and one
// page's drawing read through the page model and painted by the drawing renderer.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "PgxCommands.h"
#include "drawing/DrawingFile.h"
#include "drawing/PageDrawing.h"
#include "drawing/RecordText.h"
#include "platform/DC.h"
#include "rendering/DcSurface.h"

namespace pgx {
namespace {

// The largest image render-skt makes, on each side.
constexpr long kMaxRenderSide = 16384;

// Opens a drawing document and reads its header.
bool OpenDrawing(const std::string& path, QFile* file, int32_t* pages, std::string* error) {
  // The file stays open after the header, so the caller's block reads go on from there; pages is
  // the count the header gives.
  file->setFileName(QString::fromStdString(path));
  if (!file->open(QIODevice::ReadOnly)) {
    *error = path + ": cannot open the file";
    return false;
  }
  if (!drawing::ReadDrawingFileHeader(*file, pages)) {
    *error = path + ": not a drawing document (no \"SKT \" header)";
    return false;
  }
  return true;
}

}  // namespace

// Prints the page count, then each page's records one per line, reading the blocks in order. A
// cut-short block stops with a failure after the records read so far are printed. Bytes after the
// last block also fail, though every record was listed.
int RunSkt(const Args& args) {
  if (args.size() != 1) return Usage("skt");
  QFile file;
  int32_t pages = 0;
  std::string error;
  if (!OpenDrawing(args[0], &file, &pages, &error)) return Fail(error);
  std::printf("pages %d\n", pages);
  for (int page = 0; page < pages; ++page) {
    bool complete = false;
    for (const drawing::DrawRecord& r : drawing::ReadDrawBlock(file, &complete))
      std::printf("%s\n", drawing::RecordLine(page, r).c_str());
    if (!complete) {
      // Standard output is flushed before the message goes to standard error, so the records come
      // first when both share one stream.
      std::fflush(stdout);
      return Fail(args[0] + ": the block of page " + std::to_string(page) + " is cut short or damaged");
    }
  }
  std::fflush(stdout);
  if (!file.atEnd()) return Fail(args[0] + ": bytes follow the last block");
  return kExitOk;
}

// Arguments: drawing file, page, width, height, output PNG; width is parsed and checked before
// height.
int RunRenderSkt(const Args& args) {
  long page = 0, width = 0, height = 0;
  if (args.size() != 5) return Usage("render-skt");
  if (!ParseNumber(args[1], &page) || page < 0) return Fail("page must be a number from 0: " + args[1]);
  if (!ParseNumber(args[2], &width) || width < 1 || width > kMaxRenderSide || !ParseNumber(args[3], &height) ||
      height < 1 || height > kMaxRenderSide)
    return Fail("width and height must be numbers from 1 to " + std::to_string(kMaxRenderSide));
  QFile file;
  int32_t pages = 0;
  std::string error;
  if (!OpenDrawing(args[0], &file, &pages, &error)) return Fail(error);
  if (page >= pages)
    return Fail(args[0] + ": no page " + args[1] + " (the document has " + std::to_string(pages) + ")");
  // The blocks of earlier pages are read and dropped only to move the file to the asked page's
  // block.
  for (long skipped = 0; skipped < page; ++skipped) {
    bool complete = false;
    drawing::ReadDrawBlock(file, &complete);
    if (!complete) return Fail(args[0] + ": the block of page " + std::to_string(skipped) + " is cut short");
  }
  drawing::PageDrawing drawing;
  drawing.SetPageIndex(static_cast<int>(page));
  // A damaged block is not fatal: what LoadBlock read is painted, and the PNG is still written
  // with success.
  if (!drawing.LoadBlock(file))
    std::fprintf(stderr, "pgx: %s: the block of page %ld is cut short; painting what was read\n", args[0].c_str(),
                 page);

  // Held to the end of the function so the GUI application that text layout needs lives through
  // the painting; null when one already runs.
  const auto app = StartTextLayout();

  // At the largest size, 16384 x 16384 at four bytes a pixel, the image needs 1 GiB; a null image
  // means that memory was not given.
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
  if (image.isNull())
    return Fail(args[4] + ": " + NoMemoryFor(static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
  image.fill(Qt::white);
  {
    // The DC lives only in this block, so it is gone before the image is saved.
    platform::DC dc(&image);
    rendering::PaintPage(dc, drawing);
  }
  if (!image.save(QString::fromStdString(args[4]), "PNG")) return Fail(args[4] + ": cannot write the PNG file");
  return kExitOk;
}

}  // namespace pgx
