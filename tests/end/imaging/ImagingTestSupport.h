// Small image files built in memory, bitmap helpers and a scratch folder, shared by
// the imaging, container and pgx tests.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/Bitmap.h"

namespace imaging_test {

using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>;  // red, green, blue

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  // mkdtemp rewrites the six X characters in the string's own buffer, so on success pattern holds
  // the created folder's name. On failure path_ is empty.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "folio-imaging-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  // Joins with "/" and does not check whether the name exists.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Truncates an existing file; the stream's state is not checked.
inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses make this a vector built from two iterators rather than a function
  // declaration; an unopened file yields no bytes.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Little-endian: 0x1234 is written as 34 12, and bits above 16 are dropped.
inline void PutU16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutU32(Bytes& out, uint32_t v) {
  // Low half first, so 0x00010203 becomes 03 02 01 00.
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// --- Bitmaps; y counts from the top row ---

inline imaging::Bitmap MakeBitmap24(uint32_t width, uint32_t height,
                                    const std::function<Rgb(uint32_t x, uint32_t y)>& colour) {
  imaging::Bitmap bitmap;
  bitmap.Allocate(width, height, 24);
  // Zeroes row padding so whole-buffer comparisons do not depend on it.
  std::memset(bitmap.bits.data(), 0, bitmap.bits.size());
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      // Rows are stored bottom-up and pixels as blue, green, red. For a height of 16, y = 0 lands
      // in Row(15).
      uint8_t* p = bitmap.Row(height - 1 - y) + x * 3;
      p[0] = c[2], p[1] = c[1], p[2] = c[0];
    }
  return bitmap;
}

inline imaging::Bitmap MakeBitmap1(uint32_t width, uint32_t height,
                                   const std::function<bool(uint32_t x, uint32_t y)>& white) {
  imaging::Bitmap bitmap;
  bitmap.Allocate(width, height, 1);
  std::memset(bitmap.bits.data(), 0, bitmap.bits.size());
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (white(x, y)) bitmap.Row(height - 1 - y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return bitmap;
}

inline Rgb PixelAt(const imaging::Bitmap& bitmap, uint32_t x, uint32_t y) {
  // Only valid for 24-bit bitmaps; it undoes MakeBitmap24's row flip and channel order.
  const uint8_t* p = bitmap.Row(bitmap.height - 1 - y) + x * 3;
  return {p[2], p[1], p[0]};
}

inline bool WhiteAt(const imaging::Bitmap& bitmap, uint32_t x, uint32_t y) {
  return (bitmap.Row(bitmap.height - 1 - y)[x / 8] >> (7 - x % 8)) & 1;
}

inline bool Near(const Rgb& a, const Rgb& b, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
  return true;
}

// --- BMP files ---

struct BmpLayout {
  uint16_t bitCount = 24;
  int32_t width = 1;
  // Cast to unsigned when written, so a negative height keeps its two's-complement bits.
  int32_t height = 1;
  uint32_t compression = 0;
  uint32_t headerSize = 40;
  // Written as given, even when it differs from palette.size().
  uint32_t coloursUsed = 0;
  std::vector<Rgb> palette;            // written as blue, green, red, 0
  // If the offset falls inside the palette, nothing is cut: the rows follow the palette while the
  // header states this offset.
  std::optional<uint32_t> pixelOffset;  // default: right after the palette
  Bytes rows;                           // file rows, padding included
};

inline Bytes MakeBmp(const BmpLayout& layout) {
  // 14 bytes of file header plus the info header. With a 40-byte header and a 2-colour palette,
  // the pixels start at 54 + 8 = 62.
  const uint32_t paletteStart = 14 + layout.headerSize;
  const uint32_t offset =
      layout.pixelOffset.value_or(paletteStart + 4 * static_cast<uint32_t>(layout.palette.size()));
  Bytes out = {'B', 'M'};
  PutU32(out, offset + static_cast<uint32_t>(layout.rows.size()));
  PutU32(out, 0);
  PutU32(out, offset);
  PutU32(out, layout.headerSize);
  PutU32(out, static_cast<uint32_t>(layout.width));
  PutU32(out, static_cast<uint32_t>(layout.height));
  PutU16(out, 1);
  PutU16(out, layout.bitCount);
  PutU32(out, layout.compression);
  PutU32(out, static_cast<uint32_t>(layout.rows.size()));
  // 2835 pixels per metre on both axes, about 72 dpi.
  PutU32(out, 2835);
  PutU32(out, 2835);
  PutU32(out, layout.coloursUsed);
  PutU32(out, 0);
  // The fixed fields end at byte 54. A headerSize of 108 adds 68 zero bytes, while a headerSize
  // below 40 removes nothing.
  if (out.size() < paletteStart) out.resize(paletteStart, 0);  // rest of a longer header
  for (const Rgb& c : layout.palette) out.insert(out.end(), {c[2], c[1], c[0], 0});
  if (out.size() < offset) out.resize(offset, 0);
  out.insert(out.end(), layout.rows.begin(), layout.rows.end());
  return out;
}

// --- GIF files ---

// Packs codes least-significant bit first.
class BitPacker {
 public:
  void Put(int code, int bits) {
    // Each code is ORed in above the bits already held, and whole bytes leave low first. Put(4, 3)
    // then Put(5, 3) holds 0x2C over 6 bits until Finish. A code wider than bits would spill into
    // the next code.
    buffer_ |= static_cast<uint64_t>(code) << held_;
    held_ += bits;
    while (held_ >= 8) {
      bytes_.push_back(static_cast<uint8_t>(buffer_));
      buffer_ >>= 8;
      held_ -= 8;
    }
  }
  Bytes Finish() {
    // The last partial byte goes out with zero high bits. bytes_ is not cleared, so later Puts
    // append to the same output.
    if (held_ > 0) bytes_.push_back(static_cast<uint8_t>(buffer_));
    held_ = 0;
    buffer_ = 0;
    return bytes_;
  }

 private:
  Bytes bytes_;
  uint64_t buffer_ = 0;
  int held_ = 0;
};

// A straightforward LZW encoder: clear code first, end code last.
inline Bytes LzwEncode(const Bytes& indices, int minCodeSize) {
  // With minCodeSize 2, clear is 4, end is 5, the first free code is 6, and codes start at 3 bits.
  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  BitPacker packer;
  int bits = minCodeSize + 1;
  int nextFree = clear + 2;
  // Maps a (prefix code, next index) pair to its code; a single index is its own code. Each index
  // must be below clear.
  std::map<std::pair<int, int>, int> table;
  packer.Put(clear, bits);
  if (indices.empty()) {
    packer.Put(end, bits);
    return packer.Finish();
  }
  int prefix = indices[0];
  for (size_t i = 1; i < indices.size(); ++i) {
    const int k = indices[i];
    auto found = table.find({prefix, k});
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    packer.Put(prefix, bits);
    if (nextFree < 4096) {
      table[{prefix, k}] = nextFree++;
      // With minCodeSize 2, the width becomes 4 once code 8 is assigned (nextFree 9), since code 8
      // can be sent next.
      if (nextFree > (1 << bits) && bits < 12) ++bits;
    } else {
      // With all 4096 codes used, the prefix has already been sent at the old width; a clear
      // follows, and the table and width start over.
      packer.Put(clear, bits);
      table.clear();
      nextFree = clear + 2;
      bits = minCodeSize + 1;
    }
    prefix = k;
  }
  // The final prefix and the end code go out at the current width.
  packer.Put(prefix, bits);
  packer.Put(end, bits);
  return packer.Finish();
}

// Frames data as sub-blocks of up to `blockSize` bytes and the terminator.
inline Bytes SubBlocks(const Bytes& data, size_t blockSize = 255) {
  Bytes out;
  // 600 bytes make blocks of 255, 255 and 90. Empty data yields only the terminator. blockSize
  // must not exceed 255, because the length must fit in one byte.
  for (size_t at = 0; at < data.size(); at += blockSize) {
    const size_t n = std::min(blockSize, data.size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0);
  return out;
}

inline Bytes ColourTable(const std::vector<Rgb>& colours) {
  Bytes out;
  // Three bytes per entry in red, green, blue order, with no padding to a power of two.
  for (const Rgb& c : colours) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Size bits of a colour table flag for `entries` (a power of two, 2 to 256).
inline uint8_t TableSizeBits(size_t entries) {
  uint8_t bits = 0;
  while ((2u << bits) < entries) ++bits;
  return bits;
}

inline Bytes GifHeader(const char* version, uint16_t width, uint16_t height,
                       const std::vector<Rgb>& globalTable) {
  // Copies exactly six bytes of version.
  Bytes out(version, version + 6);
  PutU16(out, width);
  PutU16(out, height);
  // 0x80 marks a global table, and the low three bits give its size. Without a table the whole
  // byte is 0.
  out.push_back(globalTable.empty() ? 0 : static_cast<uint8_t>(0x80 | TableSizeBits(globalTable.size())));
  out.push_back(0);  // background
  out.push_back(0);  // aspect
  const Bytes table = ColourTable(globalTable);
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

struct GifFrameLayout {
  uint16_t left = 0, top = 0, width = 1, height = 1;
  bool interlaced = false;
  std::vector<Rgb> localTable;
  int minCodeSize = 2;
  Bytes indices;              // in stream order
  // When set, these bytes are used as they are, and minCodeSize is only written to the file.
  std::optional<Bytes> codes;  // a hand-made code stream instead of the encoded indices
};

inline Bytes GifImageBlock(const GifFrameLayout& frame) {
  Bytes out = {0x2C};
  PutU16(out, frame.left);
  PutU16(out, frame.top);
  PutU16(out, frame.width);
  PutU16(out, frame.height);
  // 0x40 marks interlacing and 0x80 a local table.
  uint8_t flags = frame.interlaced ? 0x40 : 0;
  if (!frame.localTable.empty()) flags |= 0x80 | TableSizeBits(frame.localTable.size());
  out.push_back(flags);
  const Bytes table = ColourTable(frame.localTable);
  out.insert(out.end(), table.begin(), table.end());
  out.push_back(static_cast<uint8_t>(frame.minCodeSize));
  const Bytes blocks = SubBlocks(frame.codes ? *frame.codes : LzwEncode(frame.indices, frame.minCodeSize));
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

inline Bytes GraphicControl(uint8_t packed, uint16_t delay, uint8_t transparentIndex) {
  // Extension introducer and graphic-control label, a 4-byte block, then the delay in
  // little-endian order, the transparent index and the terminator.
  Bytes out = {0x21, 0xF9, 4, packed};
  PutU16(out, delay);
  out.push_back(transparentIndex);
  out.push_back(0);
  return out;
}

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace imaging_test
