// pgx info, extract, pack and decode.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "PgxCommands.h"
#include "documents/PageContainer.h"
#include "imaging/BmpFile.h"
#include "imaging/GifDecoder.h"
#include "imaging/JpegFile.h"
#include "spool/SpoolPage.h"

namespace pgx {
namespace {

using documents::ContainerStatus;
using documents::PageContainer;

// Only ml10 gets its own name; every other kind prints as jpeg.
const char* KindName(documents::PageKind kind) {
  return kind == documents::PageKind::kMl10 ? "ml10" : "jpeg";
}

// The container's own message for a failed open, on one line.
std::string OpenFailure(ContainerStatus status, const std::string& path) {
  // The two common failures keep the container's own wording; every other status uses Describe.
  if (status == ContainerStatus::kBadFile) return path + ": The file is bad!";
  if (status == ContainerStatus::kCannotOpen) return path + ": Failed open the file";
  return path + ": " + documents::Describe(status);
}

// Line breaks become spaces and trailing spaces are dropped, so "bad header\r\n" becomes "bad
// header" and fits one message line.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void PrintPage(int page, const documents::PageInfo& info) {
  // One line per page: index, kind, width, height and body length in bytes.
  std::printf("%d %s %u %u %u\n", page, KindName(info.kind), info.width, info.height, info.bodyLength);
}

}  // namespace

int RunInfo(const Args& args) {
  if (args.size() != 1) return Usage("info");
  PageContainer container;
  const ContainerStatus opened = container.Open(args[0]);
  if (opened != ContainerStatus::kOk) return Fail(OpenFailure(opened, args[0]));
  std::printf("pages %d\n", container.PageCount());
  int damaged = 0;
  // Every page is listed, damaged ones included, with whatever GetPageInfo left in info; damage
  // only raises the count reported at the end.
  for (int page = 0; page < container.PageCount(); ++page) {
    documents::PageInfo info;
    if (container.GetPageInfo(page, &info) != ContainerStatus::kOk) ++damaged;
    PrintPage(page, info);
  }
  // Flushed so the listing is out before any failure message on standard error.
  std::fflush(stdout);
  // After the full listing, the run still fails when the header counts more pages than are whole,
  // or when any record was damaged.
  if (container.HeaderClaimsMore())
    return Fail(args[0] + ": the header counts more pages than the file holds whole");
  if (damaged) return Fail(args[0] + ": " + std::to_string(damaged) + " damaged page record(s)");
  return kExitOk;
}

int RunExtract(const Args& args) {
  long page = 0;
  if (args.size() != 3) return Usage("extract");
  if (!ParseNumber(args[1], &page) || page < 0) return Fail("page must be a number from 0: " + args[1]);
  PageContainer container;
  const ContainerStatus opened = container.Open(args[0]);
  if (opened != ContainerStatus::kOk) return Fail(OpenFailure(opened, args[0]));
  // The page number is checked against the count before loading, so LoadPage only sees a page the
  // container has.
  if (page >= container.PageCount())
    return Fail(args[0] + ": no page " + args[1] + " (pages 0 to " +
                std::to_string(container.PageCount() - 1) + ")");
  imaging::Bitmap bitmap;
  std::string detail;
  const ContainerStatus loaded = container.LoadPage(static_cast<int>(page), &bitmap, &detail);
  // When the loader's detail says anything, it follows the status in parentheses, flattened to one
  // line.
  if (loaded != ContainerStatus::kOk)
    return Fail(args[0] + ": page " + args[1] + ": " + documents::Describe(loaded) +
                (detail.empty() ? "" : " (" + OneLine(detail) + ")"));
  return WritePng(bitmap, args[2]);
}

int RunPack(const Args& args) {
  long rotation = 0;
  // The only optional form is exactly "--rotate N" after the two paths. N outside 0 to 2, or any
  // other argument count, prints the usage.
  if (args.size() == 4 && args[2] == "--rotate") {
    if (!ParseNumber(args[3], &rotation) || rotation < 0 || rotation > 2) return Usage("pack");
  } else if (args.size() != 2) {
    return Usage("pack");
  }
  const std::string& out = args[0];
  const std::string& base = args[1];
  PageContainer container;
  if (container.Begin(out) != ContainerStatus::kOk) return Fail(out + ": cannot create the file");
  const auto abandon = [&](const std::string& message) {
    container.Close();
    std::remove(out.c_str());
    return Fail(message);
  };

  int skipped = 0;
  for (;;) {
    // The container says which spool number comes next, so the file tried each round follows from
    // what the last AppendSpoolPage did.
    const int number = container.NextSpoolNumber();
    const std::string path = spool::PagePath(base, number);
    // The end marker, not a missing file, ends the run; a gap before it abandons the whole
    // container.
    if (spool::IsEndMarker(path)) break;
    if (!std::filesystem::exists(path))
      return abandon(path + ": missing, and no end marker came before it");
    // The count before the append is the new page's index, used in the progress line.
    const int pages = container.PageCount();
    // The spool files are kept; only the container is written.
    const ContainerStatus status =
        container.AppendSpoolPage(base, static_cast<int>(rotation), /*deleteSpoolFile=*/false);
    // A full container ends packing with the remaining files unread. It counts as one skipped file
    // however many remain, and the pages packed so far are kept.
    if (status == ContainerStatus::kFull) {
      std::fprintf(stderr, "pgx: %s: the container is full at %d pages; the rest is left out\n",
                   path.c_str(), documents::kMaxPages);
      ++skipped;
      break;
    }
    if (status == ContainerStatus::kSpoolSkipped) {
      // The page is read again only to get the spool reader's reason for the message; the bitmap
      // is thrown away.
      imaging::Bitmap unused;
      std::fprintf(stderr, "pgx: %s: skipped (%s)\n", path.c_str(),
                   spool::Describe(spool::ReadPage(path, &unused)));
      ++skipped;
      continue;
    }
    if (status != ContainerStatus::kOk) return abandon(path + ": " + documents::Describe(status));
    // Progress: each page as it goes in.
    std::printf("page %d: %s\n", pages, path.c_str());
    std::fflush(stdout);
  }
  const ContainerStatus finished = container.Finish();
  if (finished != ContainerStatus::kOk) return abandon(out + ": " + documents::Describe(finished));
  std::printf("pages %d\n", container.PageCount());
  // Skipped files leave a finished container in place, but the exit status is a failure.
  if (skipped) return Fail(std::to_string(skipped) + " spool file(s) not packed");
  return kExitOk;
}

bool ReadImage(const std::string& path, imaging::Bitmap* bitmap, std::string* error) {
  // Zeroed so that a file shorter than four bytes matches no kind and is refused as not a BMP,
  // JPEG or GIF file.
  uint8_t magic[4] = {};
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *error = path + ": cannot open the file";
      return false;
    }
    // The stream closes at the end of this block, before the chosen reader opens the file itself.
    in.read(reinterpret_cast<char*>(magic), sizeof magic);
  }
  // The kind comes from the first bytes, not the file name: "BM" for BMP, 0xFF 0xD8 for JPEG,
  // "GIF8" for GIF.
  if (magic[0] == 'B' && magic[1] == 'M') {
    imaging::BmpReader reader;
    if (reader.Load(path, bitmap)) return true;
    *error = path + ": " + OneLine(reader.ErrorText());
  } else if (magic[0] == 0xFF && magic[1] == 0xD8) {
    std::string detail;
    if (imaging::ReadJpegFile(path, bitmap, &detail)) return true;
    *error = path + ": " + OneLine(detail);
  } else if (std::memcmp(magic, "GIF8", 4) == 0) {
    // The decoder and its palette image go before the PNG image is made.
    imaging::GifDecoder decoder;
    if (!decoder.Load(path)) {
      *error = path + ": " + decoder.DescribeProblem();
      return false;
    }
    const std::optional<imaging::GifImage> image = decoder.NextImage();
    if (!image) {
      const std::string why = decoder.DescribeProblem();
      *error = path + ": the first image cannot be decoded" + (why.empty() ? "" : " (" + why + ")");
      return false;
    }
    // When a decoded image's bitmap cannot be made, the failure is reported as a lack of memory
    // for its width and height.
    if (image->ToBitmap(bitmap)) return true;
    *error = path + ": " + NoMemoryFor(static_cast<uint32_t>(image->width), static_cast<uint32_t>(image->height));
  } else {
    *error = path + ": not a BMP, JPEG or GIF file";
  }
  // BMP, JPEG and memory failures fall through to here with error already set.
  return false;
}

int RunDecode(const Args& args) {
  if (args.size() != 2) return Usage("decode");
  imaging::Bitmap bitmap;
  std::string error;
  if (!ReadImage(args[0], &bitmap, &error)) return Fail(error);
  return WritePng(bitmap, args[1]);
}

}  // namespace pgx
