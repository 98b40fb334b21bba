// Spool page files: what the virtual printer driver leaves for every printed page,
// and the end marker that closes a print job.
//
//   offset 0  4 bytes  magic "KXBP" (24 bits per pixel) or "KXBI" (1 bit per pixel)
//   offset 4  2 bytes  width in pixels, little-endian
//   offset 6  2 bytes  height in pixels, little-endian
//   offset 8           stride × height bytes of rows, bottom row first, each row
//                      padded to a multiple of 4 bytes (24-bit pixels blue, green, red;
//                      1-bit pixels leftmost in the high bit, 0 black, 1 white)
//
// Page n of a job (n from 1) is the file "<spool base path>.<n>"; after the last
// page the driver writes one more file of the series that starts with "E&x|". The
// driver may use "<spool base path>vp34.tmp" as scratch. Each file is complete
// before the next one appears, so a reader counts a page as complete once the next
// file exists. A driver whose page files appear whole (renamed into place) says so
// with the file "<spool base path>.whole", made before its first page: then a page
// counts as soon as its file exists, a page's rendering earlier.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/Bitmap.h"

namespace spool {

inline constexpr char kMagic24[] = "KXBP";
inline constexpr char kMagic1[] = "KXBI";
inline constexpr char kEndMarker[] = "E&x|";
inline constexpr char kScratchSuffix[] = "vp34.tmp";
inline constexpr char kWholePagesSuffix[] = ".whole";
inline constexpr size_t kHeaderSize = 8;

// "<base>.<number>".
std::string PagePath(const std::string& base, int number);
// "<base>vp34.tmp".
std::string ScratchPath(const std::string& base);
// "<base>.whole": present when the job's page files appear whole.
std::string WholePagesPath(const std::string& base);

enum class ReadStatus {
  kOk,
  kMissing,        // cannot be opened
  kTooShort,       // no complete header
  kEndMarker,      // the end marker of the job
  kUnknownMagic,   // neither a page nor the end marker
  kEmpty,          // width or height 0
  kTooLarge,       // more pixels than any reader accepts
  kTruncated,      // fewer row bytes than width and height need
  kOutOfMemory,
};

// A short English description, for tools and traces.
const char* Describe(ReadStatus status);

// Reads a spool page file into `page` (24 or 1 bit per pixel, bottom row first).
// *fileLength receives the file's length whenever it could be opened.
ReadStatus ReadPage(const std::string& path, imaging::Bitmap* page,
                    uint64_t* fileLength = nullptr,
                    const imaging::DecodeLimits& limits = {});

// True when the file exists and begins with the end marker.
bool IsEndMarker(const std::string& path);

// Writes page `number` of the series. The bytes go to the scratch file first and
// are renamed into place, so the page file never exists half written. False when
// the bitmap is not 24 or 1 bit per pixel, is larger than 65535 pixels either way,
// or a write fails.
bool WritePage(const std::string& base, int number, const imaging::Bitmap& page);

// Writes the end marker as file `number` of the series (one after the last page).
bool WriteEndMarker(const std::string& base, int number);

// Says that the pages of this series appear whole (WritePage writes them so).
bool WriteWholePagesMarker(const std::string& base);

}  // namespace spool
