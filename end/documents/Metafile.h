// Enhanced metafiles (.emf) as documents: the header record that opens every such
// file, and the page size a view gives the picture.
//
//   offset  0  u32  record type, 1 (the header record)
//           4  u32  record size, at least 88
//           8  16   bounds rectangle, device units (not used)
//          24  16   frame rectangle: left, top, right, bottom (i32), 0.01 mm
//          40  u32  signature " EMF" (0x464D4520)
//          44  u32  version
//          48  u32  size of the whole metafile in bytes
//          52  ...  record and handle counts, description, palette, device size
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace documents {

inline constexpr size_t kMetafileHeaderSize = 88;
inline constexpr uint32_t kMetafileHeaderRecord = 1;
inline constexpr uint32_t kMetafileSignature = 0x464D4520;
// Larger files are refused rather than held in memory.
inline constexpr size_t kMaxMetafileBytes = 256u << 20;

// The screen the page size is measured on: 96 dots per inch, given as the device
// capabilities of a 1920-pixel, 508-millimetre wide display (the same ratio is used
// for both axes, so pixels are square).
inline constexpr int64_t kScreenPixels = 1920;
inline constexpr int64_t kScreenMillimetres = 508;

struct MetafileHeader {
  int32_t frameLeft = 0;
  int32_t frameTop = 0;
  int32_t frameRight = 0;
  int32_t frameBottom = 0;
  uint32_t bytes = 0;  // the metafile's own size, never more than the bytes given
};

// Reads the header record; nothing when the bytes do not start with a well-formed
// one or the metafile claims more bytes than were given.
std::optional<MetafileHeader> ReadMetafileHeader(const uint8_t* data, size_t size);

// Frame length in 0.01 mm to screen pixels, rounded to nearest.
int64_t FrameToPixels(int64_t hundredthsOfMillimetre);

// The page size of a metafile in screen pixels; nothing when the frame is empty,
// turned inside out, or gives a page of no pixels or too many.
struct PageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
std::optional<PageSize> MetafilePageSize(const MetafileHeader& header);

// A metafile read from disk: its bits (as many as the header counts) and page size.
struct Metafile {
  std::vector<uint8_t> bits;
  PageSize page;
};
std::optional<Metafile> LoadMetafile(const std::string& path);

}  // namespace documents
