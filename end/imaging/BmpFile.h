// Reader of uncompressed Windows bitmaps (1, 4, 8 and 24 bits per pixel) into the
// 24-bit bitmap. Every failure leaves a status text that the caller shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/Bitmap.h"

namespace imaging {

// Status texts of BmpReader.
inline constexpr char kBmpOk[] = "OK";
inline constexpr char kBmpCantOpen[] = "Can't open file for reading :\n";  // + path
inline constexpr char kBmpNotBmp[] = "Not a valid BMP File";
inline constexpr char kBmpReadError[] = "Read Error!";
inline constexpr char kBmpCompressed[] = "This is a compressed file.";
inline constexpr char kBmpUnsupported[] = "no surport file.";
inline constexpr char kBmpOutOfMemory[] = "Out of memory";
inline constexpr char kBmpCorruptPalette[] = "Corrupt palette";
inline constexpr char kBmpAllocFailed[] = "Memory alloc Failed";
inline constexpr char kBmpRowReadError[] = "Read Error";

class BmpReader {
 public:
  // Reads the file into `out` (24 bits per pixel, bottom row first). Returns true
  // when ErrorText() is "OK"; on failure `out` is empty.
  bool Load(const std::string& path, Bitmap* out);
  // The same for a file held in memory.
  bool LoadMemory(const uint8_t* data, size_t size, Bitmap* out);

  // "OK" after a successful read, else one of the status texts above.
  const std::string& ErrorText() const { return error_; }

  void SetLimits(const DecodeLimits& limits) { limits_ = limits; }

  class Source;

 private:
  bool Read(Source& source, Bitmap* out);
  bool Fail(const char* text, Bitmap* out);

  std::string error_ = kBmpOk;
  DecodeLimits limits_;
};

}  // namespace imaging
