// The drawing record: a 36-byte head and a tail, the same in memory, in drawing
// blocks and in drawing messages. Held decoded; encoded and decoded only through
// the little-endian helpers.
#pragma once

#include <QPoint>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace drawing {

// Object kinds; the same codes name the tools.
enum DrawKind : int {
  kDrawNone = 0,
  kDrawSelect = 1,
  kDrawLine = 2,
  kDrawRectangle = 3,
  kDrawRoundRect = 4,
  kDrawEllipse = 5,
  kDrawText = 6,
  kDrawNote = 7,
  kDrawPencil = 8,
  kDrawHighlighter = 9,
  kDrawPointer = 10,
  kDrawErase = 11,
};

inline constexpr size_t kRecordHeadSize = 36;
inline constexpr uint32_t kLockMark = 0x80000000u;
inline constexpr uint32_t kIdMask = 0x7FFFFFFFu;
inline constexpr uint32_t kNoFill = 0xFFFFFFFFu;
inline constexpr size_t kMaxTailLength = 0xFFFF;
// Longest annotation text in bytes, terminator not counted.
inline constexpr size_t kMaxTextBytes = 2000;

struct DrawRecord {
  uint16_t kind = 0;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // as drawn, not normalised
  uint32_t pen = 0;                        // 0x00BBGGRR; a Pointer's icon handle
  uint32_t fill = kNoFill;                 // 0x00BBGGRR or kNoFill; a Pointer's shown flag
  uint32_t owner = 0;
  uint32_t id = 0;  // bit 31 is the lock mark
  std::vector<uint8_t> tail;

  size_t Size() const { return kRecordHeadSize + tail.size(); }
  uint16_t TailLength() const { return static_cast<uint16_t>(tail.size()); }
  uint32_t BareId() const { return id & kIdMask; }
  bool Locked() const { return (id & kLockMark) != 0; }
  bool Is(uint32_t otherOwner, uint32_t otherId) const {
    return owner == otherOwner && BareId() == (otherId & kIdMask);
  }
  bool IsStroke() const { return kind == kDrawPencil || kind == kDrawHighlighter; }

  // REQUIRES: dst has Size() bytes.
  void Encode(uint8_t* dst) const;
  void AppendTo(std::vector<uint8_t>* out) const;
  // Decodes a head; the tail length is returned, the tail itself is not read.
  // REQUIRES: src has kRecordHeadSize bytes.
  static DrawRecord DecodeHead(const uint8_t* src, uint16_t* tailLength);
  // Decodes a whole record; false when the tail runs past `length`.
  static bool Decode(const uint8_t* src, size_t length, DrawRecord* out);

  // Text records: the bytes before the first 0 (or the whole tail without one).
  std::string Text() const;
  // Tail = text and terminator.
  void SetText(const std::string& text);

  // Freehand records: points relative to (x1, y1), upper 16 bits x, lower y.
  std::vector<QPoint> StrokePoints() const;
  void SetStrokePoints(const std::vector<QPoint>& points);
};

// The longest prefix of `text` of at most `limit` bytes that ends on a character
// boundary of UTF-8.
std::string CutUtf8(const std::string& text, size_t limit);

}  // namespace drawing
