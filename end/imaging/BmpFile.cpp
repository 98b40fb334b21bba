/*
 * Reads an uncompressed BMP from a file or from memory into a 24-bit, bottom-up Bitmap. Load and
 * LoadMemory reset the status and the output, wrap the input in a Source, and pass it to Read.
 * Read pulls every byte through a CountingReader, so the position can be checked against the
 * pixel-data offset before it skips there. Palette rows are expanded through a 256-entry table,
 * and 24-bit rows are copied as they are. Every failure goes through Fail, which records the
 * status text and empties the output.
 */
#include "imaging/BmpFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "coding/LittleEndian.h"

namespace imaging {

// A short read is how a source shows that its data has ended, and CountingReader treats any short
// read as a failure.
class BmpReader::Source {
 public:
  virtual ~Source() = default;
  // Reads up to n bytes; returns how many arrived.
  virtual size_t Read(uint8_t* dst, size_t n) = 0;
};

namespace {

class FileSource : public BmpReader::Source {
 public:
  explicit FileSource(FILE* file) : file_(file) {}
  size_t Read(uint8_t* dst, size_t n) override { return std::fread(dst, 1, n, file_); }

 private:
  FILE* file_;
};

class MemorySource : public BmpReader::Source {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Read(uint8_t* dst, size_t n) override {
    // Clamps to the bytes left, so a read at the end returns 0 and never goes past size_.
    n = std::min(n, size_ - at_);
    if (n) std::memcpy(dst, data_ + at_, n);
    at_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Counts every byte read, so that the position can be compared with the
// pixel-data offset.
class CountingReader {
 public:
  explicit CountingReader(BmpReader::Source& source) : source_(source) {}
  // Succeeds only when all n bytes arrive, but a partial read still adds to the count.
  bool Read(uint8_t* dst, size_t n) {
    const size_t got = source_.Read(dst, n);
    count_ += got;
    return got == n;
  }
  // Source has no seek, so Skip reads and discards the bytes in chunks: skipping 10000 bytes takes
  // reads of 4096, 4096 and 1808.
  bool Skip(uint64_t n) {
    uint8_t scratch[4096];
    while (n > 0) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch));
      if (!Read(scratch, step)) return false;
      n -= step;
    }
    return true;
  }
  uint64_t Count() const { return count_; }

 private:
  BmpReader::Source& source_;
  uint64_t count_ = 0;
};

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
// Header fields after the signature: file header rest and the 40-byte info header.
constexpr size_t kHeaderFieldsSize = kFileHeaderSize - 2 + kInfoHeaderSize;

}  // namespace

bool BmpReader::Fail(const char* text, Bitmap* out) {
  error_ = text;
  out->Reset();
  return false;
}

bool BmpReader::Load(const std::string& path, Bitmap* out) {
  error_ = kBmpOk;
  out->Reset();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error_ = std::string(kBmpCantOpen) + path;
    return false;
  }
  FileSource source(file);
  const bool ok = Read(source, out);
  std::fclose(file);
  return ok;
}

bool BmpReader::LoadMemory(const uint8_t* data, size_t size, Bitmap* out) {
  error_ = kBmpOk;
  out->Reset();
  MemorySource source(data, size);
  return Read(source, out);
}

bool BmpReader::Read(Source& source, Bitmap* out) {
  using coding::DecodeU16;
  using coding::DecodeU32;
  CountingReader in(source);

  uint8_t signature[2];
  if (!in.Read(signature, 2) || signature[0] != 0x42 || signature[1] != 0x4D)
    return Fail(kBmpNotBmp, out);

  uint8_t h[kHeaderFieldsSize];
  if (!in.Read(h, sizeof h)) return Fail(kBmpReadError, out);
  // Offsets into h are file offsets minus the 2 signature bytes, so h + 8 is file offset 10.
  const uint32_t pixelOffset = DecodeU32(h + 8);
  const uint32_t headerSize = DecodeU32(h + 12);
  const int32_t width = coding::DecodeI32(h + 16);
  const int32_t height = coding::DecodeI32(h + 20);
  const unsigned bitCount = DecodeU16(h + 26);
  const uint32_t compression = DecodeU32(h + 28);
  uint64_t colours = DecodeU32(h + 44);

  if (compression != 0) return Fail(kBmpCompressed, out);
  // Older 12-byte core headers have other fields; zero or negative widths and
  // zero heights describe no image.
  if (headerSize < kInfoHeaderSize || width <= 0 || height == 0)
    return Fail(kBmpUnsupported, out);
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24)
    return Fail(kBmpUnsupported, out);
  // A count of 0 means a full palette, for example 256 entries at 8 bits.
  if (colours == 0) colours = uint64_t{1} << bitCount;

  // Newer, longer headers: the palette follows the whole header.
  const uint64_t extraHeader = headerSize - kInfoHeaderSize;
  // Rejects a header whose extra bytes would run past the pixel data.
  if (in.Count() + extraHeader > pixelOffset) return Fail(kBmpCorruptPalette, out);
  if (!in.Skip(extraHeader)) return Fail(kBmpReadError, out);

  // Palette entries beyond what a pixel can name are read and dropped; indexes
  // without an entry are black.
  uint8_t palette[256][3] = {};
  if (bitCount <= 8) {
    uint8_t chunk[4 * 256];
    for (uint64_t index = 0; index < colours;) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(colours - index, 256));
      if (!in.Read(chunk, count * 4)) return Fail(kBmpReadError, out);
      // Keeps the first three bytes of each 4-byte entry, which are already in the bitmap's blue,
      // green, red order.
      for (size_t i = 0; i < count && index + i < 256; ++i)
        std::memcpy(palette[index + i], chunk + i * 4, 3);
      index += count;
    }
  }

  // Fails when the pixel data would begin inside the headers or the palette, and otherwise skips
  // the gap up to it.
  if (in.Count() > pixelOffset) return Fail(kBmpCorruptPalette, out);
  if (!in.Skip(pixelOffset - in.Count())) return Fail(kBmpRowReadError, out);

  // Negative heights store the rows top-down.
  const bool topDown = height < 0;
  // Negates in 64 bits, so a height of INT32_MIN gives 2147483648 instead of overflowing.
  const uint64_t rows = topDown ? -static_cast<int64_t>(height) : height;
  if (rows > UINT32_MAX ||
      !out->Allocate(static_cast<uint32_t>(width), static_cast<uint32_t>(rows), 24,
                     limits_.maxPixels))
    return Fail(kBmpAllocFailed, out);
  // Only width × 3 bytes of each row are written below, so the padding must be cleared here.
  out->ClearRowPadding();

  // Rows are padded in the file's own bit depth: a width of 10 at 4 bits gives (40 + 31) / 32 × 4
  // = 8 bytes.
  const size_t fileRowBytes = RowStride(static_cast<uint32_t>(width), bitCount);
  ImageBuffer fileRow;
  if (!fileRow.Resize(fileRowBytes)) return Fail(kBmpAllocFailed, out);
  for (uint32_t i = 0; i < out->height; ++i) {
    // A row cut short (pixels or padding) fails: pixels are never left unset.
    if (!in.Read(fileRow.data(), fileRowBytes)) return Fail(kBmpRowReadError, out);
    uint8_t* dst = out->Row(topDown ? out->height - 1 - i : i);
    const uint8_t* src = fileRow.data();
    if (bitCount == 24) {
      std::memcpy(dst, src, static_cast<size_t>(out->width) * 3);
      continue;
    }
    const unsigned perByte = 8 / bitCount;
    const unsigned mask = (1u << bitCount) - 1;
    for (uint32_t x = 0; x < out->width; ++x, dst += 3) {
      // The leftmost pixel is in the high bits. At 4 bits, x = 2 takes byte 1 with shift 4, and x
      // = 3 takes byte 1 with shift 0.
      const unsigned shift = (perByte - 1 - x % perByte) * bitCount;
      // The index is at most mask, which is 255, so it always falls inside the palette.
      const unsigned index = (src[x / perByte] >> shift) & mask;
      std::memcpy(dst, palette[index], 3);
    }
  }
  return true;
}

}  // namespace imaging
