/*
 * Reads and writes the page files of a spool series and builds their names from the base path.
 * Writers put each page or end marker into the base's scratch file and rename it into place
 * through WriteWhole, so a page name appears only once its bytes are written and closed.
 * WriteWholePagesMarker announces this, before the first page. Readers go through ReadPage, which
 * checks the header, the dimensions and the file length before allocating, and resets the bitmap
 * on any failure.
 */
#include "spool/SpoolPage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "coding/LittleEndian.h"

namespace spool {
namespace {

// Closes a stdio file when it goes out of scope.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Writes `bytes` to the scratch file and renames it to `path`. The scratch file is
// made afresh, readable by its owner alone, and never through a link.
bool WriteWhole(const std::string& base, const std::string& path, const uint8_t* header,
                size_t headerSize, const uint8_t* body, size_t bodySize) {
  const std::string scratch = ScratchPath(base);
  ::unlink(scratch.c_str());
  // The old scratch file is unlinked first so that O_EXCL can succeed. O_EXCL with O_NOFOLLOW then
  // refuses any name that shows up again in between, whether it is a link or a file.
  const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    ::close(fd);
    ::unlink(scratch.c_str());
    return false;
  }
  bool ok = std::fwrite(header, 1, headerSize, file) == headerSize &&
            (bodySize == 0 || std::fwrite(body, 1, bodySize, file) == bodySize);
  // fclose flushes stdio's buffer, so a write error may only show up here. It is called even after
  // a failed fwrite, so the descriptor is always released.
  ok = std::fclose(file) == 0 && ok;
  // rename replaces an existing page file in one step. On any failure the scratch file is removed,
  // so the next write starts clean.
  if (ok) ok = std::rename(scratch.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(scratch.c_str());
  return ok;
}

ReadStatus ReadInto(const std::string& path, imaging::Bitmap* page, uint64_t* fileLength,
                    const imaging::DecodeLimits& limits) {
  File file(std::fopen(path.c_str(), "rb"));
  struct stat info;
  if (!file || fstat(fileno(file.get()), &info) != 0) return ReadStatus::kMissing;
  const uint64_t length = static_cast<uint64_t>(info.st_size);
  if (fileLength) *fileLength = length;

  uint8_t header[kHeaderSize];
  const size_t got = std::fread(header, 1, sizeof header, file.get());
  // The end marker is recognised from 4 bytes alone, before the full 8-byte header is required, so
  // a 4-byte marker file is not reported as too short. With fewer than 4 bytes the file counts as
  // too short.
  if (got >= 4 && std::memcmp(header, kEndMarker, 4) == 0) return ReadStatus::kEndMarker;
  if (got >= 4 && std::memcmp(header, kMagic24, 4) != 0 && std::memcmp(header, kMagic1, 4) != 0)
    return ReadStatus::kUnknownMagic;
  if (got < sizeof header) return ReadStatus::kTooShort;

  const unsigned bitsPerPixel = std::memcmp(header, kMagic24, 4) == 0 ? 24 : 1;
  const uint32_t width = coding::DecodeU16(header + 4);
  const uint32_t height = coding::DecodeU16(header + 6);
  if (width == 0 || height == 0) return ReadStatus::kEmpty;
  if (static_cast<uint64_t>(width) * height > limits.maxPixels) return ReadStatus::kTooLarge;
  // Checked against the file before anything is allocated.
  const size_t rowBytes = imaging::RowStride(width, bitsPerPixel) * height;
  // Trailing bytes after the rows are allowed; too few are refused without allocating. For
  // example, in this format a 24-bit page 1001 pixels wide has 3003-byte rows padded to 3004, so
  // 10 rows need 8 + 30040 bytes.
  if (length < kHeaderSize + rowBytes) return ReadStatus::kTruncated;
  if (!page->Allocate(width, height, bitsPerPixel, limits.maxPixels))
    return ReadStatus::kOutOfMemory;
  if (std::fread(page->bits.data(), 1, rowBytes, file.get()) != rowBytes)
    return ReadStatus::kTruncated;
  return ReadStatus::kOk;
}

}  // namespace

std::string PagePath(const std::string& base, int number) {
  return base + "." + std::to_string(number);
}

std::string ScratchPath(const std::string& base) { return base + kScratchSuffix; }

std::string WholePagesPath(const std::string& base) { return base + kWholePagesSuffix; }

const char* Describe(ReadStatus status) {
  switch (status) {
    case ReadStatus::kOk: return "page";
    case ReadStatus::kMissing: return "missing";
    case ReadStatus::kTooShort: return "too short for a page header";
    case ReadStatus::kEndMarker: return "end marker";
    case ReadStatus::kUnknownMagic: return "not a spool page";
    case ReadStatus::kEmpty: return "page without pixels";
    case ReadStatus::kTooLarge: return "page too large";
    case ReadStatus::kTruncated: return "page rows cut short";
    case ReadStatus::kOutOfMemory: return "out of memory";
  }
  return "unknown";
}

ReadStatus ReadPage(const std::string& path, imaging::Bitmap* page, uint64_t* fileLength,
                    const imaging::DecodeLimits& limits) {
  // The page's memory is reused when it is large enough.
  const ReadStatus status = ReadInto(path, page, fileLength, limits);
  // Any failure resets the page, so a caller never holds a half-filled bitmap.
  if (status != ReadStatus::kOk) page->Reset();
  return status;
}

bool IsEndMarker(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  uint8_t magic[4];
  return file && std::fread(magic, 1, 4, file.get()) == 4 &&
         std::memcmp(magic, kEndMarker, 4) == 0;
}

bool WritePage(const std::string& base, int number, const imaging::Bitmap& page) {
  // Width and height must fit the header's 16-bit fields. The bits must cover stride × height,
  // which is exactly the byte count written after the header.
  if ((page.bitsPerPixel != 24 && page.bitsPerPixel != 1) || page.width == 0 ||
      page.height == 0 || page.width > 0xFFFF || page.height > 0xFFFF ||
      page.bits.size() < page.Stride() * page.height)
    return false;
  uint8_t header[kHeaderSize];
  std::memcpy(header, page.bitsPerPixel == 24 ? kMagic24 : kMagic1, 4);
  coding::EncodeU16(header + 4, static_cast<uint16_t>(page.width));
  coding::EncodeU16(header + 6, static_cast<uint16_t>(page.height));
  return WriteWhole(base, PagePath(base, number), header, sizeof header, page.bits.data(),
                    page.Stride() * page.height);
}

bool WriteEndMarker(const std::string& base, int number) {
  // Only the 4 marker bytes are written, not the string's terminating NUL.
  return WriteWhole(base, PagePath(base, number),
                    reinterpret_cast<const uint8_t*>(kEndMarker), 4, nullptr, 0);
}

bool WriteWholePagesMarker(const std::string& base) {
  // There is no O_EXCL or O_TRUNC, so an existing marker is kept as it is and still counts as
  // success. O_NOFOLLOW refuses a link at that name.
  const int fd = ::open(WholePagesPath(base).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

}  // namespace spool
