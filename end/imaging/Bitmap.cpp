/*
 * Keeps pixel memory for bitmaps. ImageBuffer only reallocates when it grows, and Bitmap sizes it
 * from width, height and bits per pixel, emptying itself on any failure.
 */
#include "imaging/Bitmap.h"

#include <cstring>
#include <new>

namespace imaging {

// Shrinking keeps the block. Growing frees the old block first and allocates the exact size, so a
// failed allocation leaves an empty buffer.
bool ImageBuffer::Resize(size_t size) {
  if (size <= capacity_) {
    size_ = size;
    return true;
  }
  Reset();
  bytes_.reset(new (std::nothrow) uint8_t[size]);
  if (!bytes_) return false;
  size_ = capacity_ = size;
  return true;
}

void ImageBuffer::Reset() {
  bytes_.reset();
  size_ = capacity_ = 0;
}

bool Bitmap::Allocate(uint32_t newWidth, uint32_t newHeight, unsigned newBitsPerPixel,
                      uint64_t maxPixels) {
  // The 64-bit product keeps width times height from overflowing; a zero area fails.
  const uint64_t pixels = static_cast<uint64_t>(newWidth) * newHeight;
  if (pixels == 0 || pixels > maxPixels ||
      !bits.Resize(RowStride(newWidth, newBitsPerPixel) * newHeight)) {
    Reset();
    return false;
  }
  width = newWidth;
  height = newHeight;
  bitsPerPixel = newBitsPerPixel;
  return true;
}

void Bitmap::Reset() {
  bits.Reset();
  width = height = 0;
}

void Bitmap::ClearRowPadding() {
  // For example width 10 at 1 bit per pixel uses (10+7)/8 = 2 bytes, and the rest of each stride
  // is zeroed.
  const size_t used = (static_cast<size_t>(width) * bitsPerPixel + 7) / 8;
  const size_t stride = Stride();
  if (used == stride) return;
  for (uint32_t y = 0; y < height; ++y) std::memset(Row(y) + used, 0, stride - used);
}

}  // namespace imaging
