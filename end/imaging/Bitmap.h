// The system's in-memory image: rows bottom-up (the first row in memory is the
// bottom row), each row padded to a multiple of 4 bytes. 24 bits per pixel are
// blue, green, red; 1 bit per pixel has the leftmost pixel in the most significant
// bit, 0 black and 1 white. This is the layout of a bottom-up device-independent
// bitmap, so it can be drawn or stored without conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace imaging {

// Largest image any reader accepts, in pixels: above the largest page or photo the
// system shows, and small enough that its buffers always fit in memory.
inline constexpr uint64_t kMaxImagePixels = 100'000'000;

// Limits a decoder applies to outside input. Fuzzing uses smaller ones.
struct DecodeLimits {
  uint64_t maxPixels = kMaxImagePixels;
};

// Bytes per row: width × bits per pixel, rounded up to a multiple of 4 bytes.
constexpr size_t RowStride(uint64_t width, unsigned bitsPerPixel) {
  return static_cast<size_t>((width * bitsPerPixel + 31) / 32 * 4);
}

// Owned pixel bytes that keep their allocation when resized to a size that fits,
// so that a page buffer is allocated once and reused.
class ImageBuffer {
 public:
  ImageBuffer() = default;
  ImageBuffer(ImageBuffer&&) noexcept = default;
  ImageBuffer& operator=(ImageBuffer&&) noexcept = default;

  // Makes the buffer hold `size` bytes; the contents are not cleared. Returns false
  // and leaves the buffer empty when the memory cannot be had.
  bool Resize(size_t size);
  // Frees the memory.
  void Reset();

  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  unsigned bitsPerPixel = 24;  // 24 or 1
  ImageBuffer bits;

  size_t Stride() const { return RowStride(width, bitsPerPixel); }
  // REQUIRES: row < height. Row 0 is the bottom row.
  uint8_t* Row(uint32_t row) { return bits.data() + row * Stride(); }
  const uint8_t* Row(uint32_t row) const { return bits.data() + row * Stride(); }
  bool empty() const { return bits.empty(); }

  // Sets the size and makes room for the pixels (contents not cleared). Returns
  // false, leaving the bitmap empty with width and height 0, when the size is 0,
  // above `maxPixels`, or the memory cannot be had.
  bool Allocate(uint32_t newWidth, uint32_t newHeight, unsigned newBitsPerPixel,
                uint64_t maxPixels = kMaxImagePixels);
  // Empties the bitmap and frees its memory.
  void Reset();
  // Sets the bytes behind the last pixel of every row to 0.
  void ClearRowPadding();
};

}  // namespace imaging
