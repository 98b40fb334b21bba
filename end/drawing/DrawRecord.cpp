/*
 * Converts a DrawRecord between its decoded fields and the byte form used in messages and files: a
 * 36-byte little-endian head followed by the tail. Encode and DecodeHead mirror each other field
 * by field at fixed offsets. Decode adds a bounds check against the bytes available. The tail is
 * read either as NUL-terminated text or as packed stroke offsets, and CutUtf8 trims text to a byte
 * limit.
 */
#include "drawing/DrawRecord.h"

#include <algorithm>
#include <cstring>

#include "coding/LittleEndian.h"

using coding::DecodeI32;
using coding::DecodeU16;
using coding::DecodeU32;
using coding::EncodeU16;
using coding::EncodeU32;

namespace drawing {

// Offsets: kind 0, tail length 2, corners 4, 8, 12 and 16, pen 20, fill 24, owner 28, id 32, and
// the tail from 36. Corners are written as their unsigned bit patterns, so negative values survive
// DecodeI32.
void DrawRecord::Encode(uint8_t* dst) const {
  EncodeU16(dst + 0, kind);
  EncodeU16(dst + 2, TailLength());
  EncodeU32(dst + 4, static_cast<uint32_t>(x1));
  EncodeU32(dst + 8, static_cast<uint32_t>(y1));
  EncodeU32(dst + 12, static_cast<uint32_t>(x2));
  EncodeU32(dst + 16, static_cast<uint32_t>(y2));
  EncodeU32(dst + 20, pen);
  EncodeU32(dst + 24, fill);
  EncodeU32(dst + 28, owner);
  EncodeU32(dst + 32, id);
  if (!tail.empty()) std::memcpy(dst + kRecordHeadSize, tail.data(), tail.size());
}

// Grows `out` by Size() before encoding, so Encode writes into bytes the vector owns; earlier
// contents stay in front.
void DrawRecord::AppendTo(std::vector<uint8_t>* out) const {
  const size_t at = out->size();
  out->resize(at + Size());
  Encode(out->data() + at);
}

DrawRecord DrawRecord::DecodeHead(const uint8_t* src, uint16_t* tailLength) {
  DrawRecord r;
  r.kind = DecodeU16(src + 0);
  *tailLength = DecodeU16(src + 2);
  r.x1 = DecodeI32(src + 4);
  r.y1 = DecodeI32(src + 8);
  r.x2 = DecodeI32(src + 12);
  r.y2 = DecodeI32(src + 16);
  r.pen = DecodeU32(src + 20);
  r.fill = DecodeU32(src + 24);
  r.owner = DecodeU32(src + 28);
  r.id = DecodeU32(src + 32);
  return r;
}

bool DrawRecord::Decode(const uint8_t* src, size_t length, DrawRecord* out) {
  if (length < kRecordHeadSize) return false;
  uint16_t tailLength = 0;
  DrawRecord r = DecodeHead(src, &tailLength);
  // The head check above keeps this subtraction from wrapping. For example, length 40 with tail
  // length 10 fails, since 10 > 4.
  if (tailLength > length - kRecordHeadSize) return false;
  r.tail.assign(src + kRecordHeadSize, src + kRecordHeadSize + tailLength);
  *out = std::move(r);
  return true;
}

std::string DrawRecord::Text() const {
  // An empty tail, or one with no 0 byte, gives the whole tail.
  const auto end = std::find(tail.begin(), tail.end(), uint8_t{0});
  return std::string(tail.begin(), end);
}

void DrawRecord::SetText(const std::string& text) {
  tail.assign(text.begin(), text.end());
  tail.push_back(0);
}

// Each 4-byte word holds signed x and y offsets. For example, packed 0x0003FFFE with (x1, y1) =
// (10, 20) gives (13, 18). One to three trailing bytes are ignored.
std::vector<QPoint> DrawRecord::StrokePoints() const {
  std::vector<QPoint> points;
  points.reserve(tail.size() / 4);
  for (size_t i = 0; i + 4 <= tail.size(); i += 4) {
    const uint32_t packed = DecodeU32(tail.data() + i);
    const auto dx = static_cast<int16_t>(packed >> 16);
    const auto dy = static_cast<int16_t>(packed & 0xFFFF);
    // Wraps as 32-bit values would: corners of a foreign record may lie anywhere.
    points.emplace_back(static_cast<int32_t>(static_cast<uint32_t>(x1) + static_cast<uint32_t>(int32_t{dx})),
                        static_cast<int32_t>(static_cast<uint32_t>(y1) + static_cast<uint32_t>(int32_t{dy})));
  }
  return points;
}

void DrawRecord::SetStrokePoints(const std::vector<QPoint>& points) {
  tail.resize(points.size() * 4);
  for (size_t i = 0; i < points.size(); ++i) {
    // Only the low 16 bits of each difference are kept; StrokePoints reads them back as int16.
    const auto dx = static_cast<uint16_t>(points[i].x() - x1);
    const auto dy = static_cast<uint16_t>(points[i].y() - y1);
    EncodeU32(tail.data() + 4 * i, (static_cast<uint32_t>(dx) << 16) | dy);
  }
}

std::string CutUtf8(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // Example: "aé" is 61 C3 A9. With limit 2, text[2] is the continuation byte A9, so end steps
  // back to 1 and the result is "a".
  size_t end = limit;
  // Step back over continuation bytes to the start of the character that the
  // limit would split, unless the limit falls exactly after a whole character.
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace drawing
