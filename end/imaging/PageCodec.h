// LZO1X-1 compression of one-bit page bitmaps (the ML10 records of a page
// container) and their bounds-checked decompression.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging {

class PageCodec {
 public:
  // Room the destination of Compress needs for `sourceLength` bytes (LZO's worst
  // case for incompressible input).
  static constexpr size_t WorstCase(size_t sourceLength) {
    return sourceLength + sourceLength / 16 + 64 + 3;
  }

  // Compresses the whole source; returns the compressed length (0 only if the
  // library fails, which it does not for valid arguments).
  // REQUIRES: dst holds WorstCase(sourceLength) bytes.
  size_t Compress(const uint8_t* src, size_t sourceLength, uint8_t* dst);

  // Decompresses into dst, never writing past `capacity` bytes and never reading
  // past `sourceLength`. Returns the decompressed length, or -1 when the data are
  // not one complete valid stream or do not fit.
  long Decompress(const uint8_t* src, size_t sourceLength, uint8_t* dst, size_t capacity);
};

}  // namespace imaging
