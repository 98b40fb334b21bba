#include "imaging/Rotate.h"

#include <algorithm>
#include <cstring>

namespace imaging {
namespace {

// Source pixels per side of a tile of the 24-bit path: a tile's rows of source and
// destination stay in the first-level cache while its pixels cross over.
constexpr uint32_t kTile = 32;

// Transposes an 8 × 8 bit matrix: row i is in[i], column j its bit 7 - j (the
// leftmost pixel in the high bit). out[j] bit 7 - i = in[i] bit 7 - j.
void Transpose8(const uint8_t in[8], uint8_t out[8]) {
  uint64_t x = 0;
  for (int i = 0; i < 8; ++i) x = (x << 8) | in[i];
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  for (int j = 0; j < 8; ++j) out[j] = static_cast<uint8_t>(x >> (56 - 8 * j));
}

void Rotate24(const Bitmap& src, bool ccw, Bitmap* dst) {
  const uint32_t w = src.width, h = src.height;
  const size_t inStride = src.Stride(), outStride = dst->Stride();
  const uint8_t* in = src.bits.data();
  uint8_t* out = dst->bits.data();
  for (uint32_t r0 = 0; r0 < h; r0 += kTile) {
    const uint32_t r1 = std::min(h, r0 + kTile);
    for (uint32_t c0 = 0; c0 < w; c0 += kTile) {
      const uint32_t c1 = std::min(w, c0 + kTile);
      for (uint32_t r = r0; r < r1; ++r) {
        const uint8_t* pixel = in + r * inStride + c0 * 3;
        const size_t column = (ccw ? h - 1 - r : r) * size_t{3};
        for (uint32_t c = c0; c < c1; ++c, pixel += 3)
          std::memcpy(out + (ccw ? c : w - 1 - c) * outStride + column, pixel, 3);
      }
    }
  }
}

// Works through destination bytes: destination byte k of a row holds the pixels
// that come from 8 source rows; one 8 × 8 transpose fills that byte in 8
// destination rows at once.
void Rotate1(const Bitmap& src, bool ccw, Bitmap* dst) {
  const uint32_t w = src.width, h = src.height;
  const size_t inStride = src.Stride(), outStride = dst->Stride();
  const uint8_t* in = src.bits.data();
  uint8_t* out = dst->bits.data();
  const uint32_t outBytes = (h + 7) / 8;  // used bytes of a destination row
  const uint32_t inBytes = (w + 7) / 8;
  for (uint32_t k = 0; k < outBytes; ++k) {
    // Source row of destination column 8k + i, or none past the page.
    const uint8_t* rows[8];
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t column = 8 * k + i;
      rows[i] = column < h ? in + (ccw ? h - 1 - column : column) * inStride : nullptr;
    }
    for (uint32_t b = 0; b < inBytes; ++b) {
      uint8_t block[8], turned[8];
      for (int i = 0; i < 8; ++i) block[i] = rows[i] ? rows[i][b] : 0;
      Transpose8(block, turned);
      const uint32_t last = std::min<uint32_t>(8, w - 8 * b);
      for (uint32_t j = 0; j < last; ++j) {
        const uint32_t c = 8 * b + j;
        out[(ccw ? c : w - 1 - c) * outStride + k] = turned[j];
      }
    }
  }
}

}  // namespace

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
  const bool ccw = rotation == kRotateCounterClockwise;
  dst->ClearRowPadding();
  if (src.bitsPerPixel == 24) {
    Rotate24(src, ccw, dst);
  } else {
    Rotate1(src, ccw, dst);
  }
  return true;
}

}  // namespace imaging
