// Helpers of the tests of page drawings: the messages a page sends, read back,
// and a page's block as bytes.
#pragma once

#include <gtest/gtest.h>

#include <QBuffer>
#include <cstdint>
#include <utility>
#include <vector>

#include "drawing/PageDrawing.h"
#include "coding/LittleEndian.h"

namespace drawing_test {

using Bytes = std::vector<uint8_t>;

struct SentMessage {
  int target = -1;
  int kind = -1;
  Bytes bytes;
  uint16_t Type() const { return coding::DecodeU16(bytes.data()); }
  uint16_t PayloadLength() const { return coding::DecodeU16(bytes.data() + 6); }
  // The record of a message 50 or 53.
  drawing::DrawRecord Record() const {
    drawing::DrawRecord r;
    drawing::DrawRecord::Decode(bytes.data() + 10, bytes.size() - 10, &r);
    return r;
  }
  // The (owner, id) pairs after the page index.
  std::vector<std::pair<uint32_t, uint32_t>> Pairs() const {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (size_t at = 10; at + 8 <= bytes.size(); at += 8)
      pairs.emplace_back(coding::DecodeU32(bytes.data() + at), coding::DecodeU32(bytes.data() + at + 4));
    return pairs;
  }
};

// What a page sends, in order.
class SentLog {
 public:
  drawing::DrawSender Sender() {
    return [this](int target, int kind, const uint8_t* data, int length) {
      sent_.push_back(SentMessage{target, kind, Bytes(data, data + length)});
    };
  }
  std::vector<SentMessage> Take() { return std::exchange(sent_, {}); }
  bool Empty() const { return sent_.empty(); }

 private:
  std::vector<SentMessage> sent_;
};

inline Bytes BlockOf(const drawing::PageDrawing& page) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(page.SaveBlock(buffer));
  const QByteArray& data = buffer.data();
  return Bytes(data.begin(), data.end());
}

inline void LoadInto(drawing::PageDrawing& page, const Bytes& bytes, bool expectComplete = true) {
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  EXPECT_EQ(page.LoadBlock(buffer), expectComplete);
}

inline drawing::DrawRecord Shape(drawing::DrawKind kind, int x1, int y1, int x2, int y2, uint32_t owner,
                                 uint32_t id) {
  drawing::DrawRecord r;
  r.kind = kind;
  r.x1 = x1, r.y1 = y1, r.x2 = x2, r.y2 = y2;
  r.pen = 0x000000FF;
  r.owner = owner;
  r.id = id;
  return r;
}

// A figure with its pen and fill colours, of nobody yet.
inline drawing::DrawRecord Figure(drawing::DrawKind kind, int x1, int y1, int x2, int y2, uint32_t pen,
                                  uint32_t fill) {
  drawing::DrawRecord r;
  r.kind = kind;
  r.x1 = x1, r.y1 = y1, r.x2 = x2, r.y2 = y2;
  r.pen = pen;
  r.fill = fill;
  return r;
}

// The block of a red line from (10, 20) to (110, 20) drawn by user 3 as object 1.
inline const Bytes kLineBlock = {0x24, 0x00, 0x00, 0x00,                          // N = 36
                                 0x02, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,  // kind, tail, x1
                                 0x14, 0x00, 0x00, 0x00, 0x6E, 0x00, 0x00, 0x00,  // y1, x2
                                 0x14, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00,  // y2, pen
                                 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00,  // fill, owner
                                 0x01, 0x00, 0x00, 0x00};                         // id

}  // namespace drawing_test
