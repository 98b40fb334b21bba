/*
 * Loads an enhanced metafile whole into memory and derives its page size from the header.
 * LoadMetafile bounds the file length and reads every byte. It then checks the header record with
 * ReadMetafileHeader, converts the frame to pixels with MetafilePageSize and trims the bytes to
 * the metafile's declared size.
 */
#include "documents/Metafile.h"

#include <fstream>
#include <iterator>
#include <new>

#include "coding/LittleEndian.h"
#include "imaging/Bitmap.h"

namespace documents {

std::optional<MetafileHeader> ReadMetafileHeader(const uint8_t* data, size_t size) {
  // Every offset read below ends by byte 52, well inside the kMetafileHeaderSize bytes checked
  // here.
  if (data == nullptr || size < kMetafileHeaderSize) return std::nullopt;
  const uint32_t type = coding::DecodeU32(data);
  const uint32_t recordSize = coding::DecodeU32(data + 4);
  if (type != kMetafileHeaderRecord || recordSize < kMetafileHeaderSize || recordSize > size ||
      coding::DecodeU32(data + 40) != kMetafileSignature)
    return std::nullopt;
  MetafileHeader header;
  header.frameLeft = coding::DecodeI32(data + 24);
  header.frameTop = coding::DecodeI32(data + 28);
  header.frameRight = coding::DecodeI32(data + 32);
  header.frameBottom = coding::DecodeI32(data + 36);
  header.bytes = coding::DecodeU32(data + 48);
  // The declared size must cover the header record and fit in the bytes given, so trimming to it
  // never grows the buffer.
  if (header.bytes < recordSize || header.bytes > size) return std::nullopt;
  return header;
}

int64_t FrameToPixels(int64_t hundredthsOfMillimetre) {
  const int64_t unit = kScreenMillimetres * 100;
  // Adding half the unit rounds to nearest: 21000 (210 mm) gives (40,320,000 + 25,400) / 50,800 =
  // 794 pixels.
  return (kScreenPixels * hundredthsOfMillimetre + unit / 2) / unit;
}

std::optional<PageSize> MetafilePageSize(const MetafileHeader& header) {
  // The differences are taken in 64 bits, so extreme i32 edges cannot overflow.
  const int64_t frameWidth = int64_t{header.frameRight} - header.frameLeft;
  const int64_t frameHeight = int64_t{header.frameBottom} - header.frameTop;
  if (frameWidth <= 0 || frameHeight <= 0) return std::nullopt;
  const int64_t width = FrameToPixels(frameWidth);
  const int64_t height = FrameToPixels(frameHeight);
  // The page becomes a surface of this many pixels: the image limit applies.
  if (width < 1 || height < 1 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > imaging::kMaxImagePixels)
    return std::nullopt;
  return PageSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

std::optional<Metafile> LoadMetafile(const std::string& path) {
  // Opening at the end makes tellg give the file length.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff length = in.tellg();
  if (length < static_cast<std::streamoff>(kMetafileHeaderSize) ||
      length > static_cast<std::streamoff>(kMaxMetafileBytes))
    return std::nullopt;
  Metafile metafile;
  try {
    // An allocation failure is reported as a failed load rather than thrown to the caller.
    metafile.bits.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(metafile.bits.data()), length)) return std::nullopt;
  const auto header = ReadMetafileHeader(metafile.bits.data(), metafile.bits.size());
  if (!header) return std::nullopt;
  const auto page = MetafilePageSize(*header);
  if (!page) return std::nullopt;
  // Bytes after the declared size are dropped.
  metafile.bits.resize(header->bytes);
  metafile.page = *page;
  return metafile;
}

}  // namespace documents
