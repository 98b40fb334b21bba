#include "imaging/Rotate.h"

#include <cstring>

namespace imaging {

// Rows are bottom-up: source pixel (row r, column c) of a W × H page goes to
//   counter-clockwise: row c,         column H - 1 - r
//   clockwise:         row W - 1 - c, column r
bool RotateBitmap(const Bitmap& src, int rotation, Bitmap* dst) {
  if ((rotation != kRotateCounterClockwise && rotation != kRotateClockwise) || src.empty() ||
      (src.bitsPerPixel != 24 && src.bitsPerPixel != 1) ||
      !dst->Allocate(src.height, src.width, src.bitsPerPixel,
                     static_cast<uint64_t>(src.width) * src.height)) {
    return false;
  }
  const uint32_t w = src.width;
  const uint32_t h = src.height;
  const bool ccw = rotation == kRotateCounterClockwise;
  if (src.bitsPerPixel == 24) {
    dst->ClearRowPadding();
    for (uint32_t r = 0; r < h; ++r) {
      const uint8_t* in = src.Row(r);
      const uint32_t column = ccw ? h - 1 - r : r;
      for (uint32_t c = 0; c < w; ++c, in += 3)
        std::memcpy(dst->Row(ccw ? c : w - 1 - c) + column * 3, in, 3);
    }
    return true;
  }
  std::memset(dst->bits.data(), 0, dst->bits.size());
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* in = src.Row(r);
    const uint32_t column = ccw ? h - 1 - r : r;
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (column & 7));
    for (uint32_t c = 0; c < w; ++c) {
      if (in[c >> 3] & (0x80 >> (c & 7))) dst->Row(ccw ? c : w - 1 - c)[column >> 3] |= mask;
    }
  }
  return true;
}

}  // namespace imaging
