/*
 * Tests PacketAssembler, which cuts a byte stream into packets (a 4-byte header plus the payload
 * length it carries) and hands each whole packet, header included, to a handler. It also tests
 * SendQueue, a bounded outgoing buffer. Feed accepts any split of the stream, and the bytes of an
 * unfinished packet stay buffered until later calls complete them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "strongbox/Packets.h"
#include "strongbox/SendQueue.h"

namespace strongbox {
namespace {

// The payload length is cast to 16 bits to match the header's length field; fill makes the payload
// bytes recognisable.
std::vector<uint8_t> MakePacket(uint8_t type, size_t payload, uint8_t fill = 0x55) {
  std::vector<uint8_t> packet(4 + payload, fill);
  protocol::EncodePacketHeader(packet.data(), type, static_cast<uint16_t>(payload));
  return packet;
}

// Keeps a copy of every packet it is handed; the handler returns answer, and false asks the
// assembler to stop.
struct Collector {
  std::vector<std::vector<uint8_t>> packets;
  bool answer = true;
  auto Handler() {
    return [this](const uint8_t* p, size_t n) {
      packets.emplace_back(p, p + n);
      return answer;
    };
  }
};

TEST(PacketAssembler, PiecesOfHeaderAndPayloadMakeOnePacket) {
  const auto packet = MakePacket(0x6F, 10);
  PacketAssembler assembler;
  Collector got;
  // Header in pieces of 1, 2 and 1 bytes, then the payload in 3 pieces.
  const size_t cuts[] = {1, 2, 1, 3, 3, 4};
  // The cuts add up to 14, the 4-byte header plus 10 payload bytes, so the packet arrives with the
  // last piece and not before.
  size_t offset = 0;
  for (size_t cut : cuts) {
    EXPECT_EQ(assembler.Feed(packet.data() + offset, cut, got.Handler()), PacketAssembler::Status::kOk);
    offset += cut;
    EXPECT_EQ(got.packets.size(), offset == packet.size() ? 1u : 0u);
  }
  ASSERT_EQ(got.packets.size(), 1u);
  EXPECT_EQ(got.packets[0], packet);
  EXPECT_EQ(assembler.Buffered(), 0u);
}

TEST(PacketAssembler, SeveralPacketsInOneReadArriveInOrder) {
  std::vector<uint8_t> stream;
  const auto a = MakePacket(1, 0), b = MakePacket(2, 5), c = MakePacket(3, 7);
  for (const auto* p : {&a, &b, &c}) stream.insert(stream.end(), p->begin(), p->end());
  // One byte of a further header is left over, which Buffered reports as 1 after the three whole
  // packets.
  stream.push_back(0x1C);  // the start of a fourth
  PacketAssembler assembler;
  Collector got;
  EXPECT_EQ(assembler.Feed(stream.data(), stream.size(), got.Handler()), PacketAssembler::Status::kOk);
  ASSERT_EQ(got.packets.size(), 3u);
  EXPECT_EQ(got.packets[0], a);
  EXPECT_EQ(got.packets[1], b);
  EXPECT_EQ(got.packets[2], c);
  EXPECT_EQ(assembler.Buffered(), 1u);
}

// The limit is checked as soon as the header is whole. A 63996-byte payload makes 64000 bytes with
// the header and passes; 63997 makes 64001 and gives kTooLarge whether or not the header came in
// two reads.
TEST(PacketAssembler, LimitIs64000BytesWithHeader) {
  struct Case {
    uint16_t payload;
    bool splitHeader;
    PacketAssembler::Status status;
  } cases[] = {
      {63996, false, PacketAssembler::Status::kOk},
      {63996, true, PacketAssembler::Status::kOk},
      {63997, false, PacketAssembler::Status::kTooLarge},
      {63997, true, PacketAssembler::Status::kTooLarge},
      {65535, false, PacketAssembler::Status::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    std::vector<uint8_t> header(4);
    protocol::EncodePacketHeader(header.data(), 0x6F, c.payload);
    PacketAssembler assembler;
    Collector got;
    PacketAssembler::Status status;
    if (c.splitHeader) {
      // The result of the half-header feed is not checked, since the length is unknown until the
      // header is whole.
      assembler.Feed(header.data(), 2, got.Handler());
      status = assembler.Feed(header.data() + 2, 2, got.Handler());
    } else {
      status = assembler.Feed(header.data(), 4, got.Handler());
    }
    EXPECT_EQ(status, c.status);
    if (status == PacketAssembler::Status::kTooLarge) {
      EXPECT_EQ(assembler.RejectedLength(), c.payload);
    }
    if (status == PacketAssembler::Status::kOk) {
      std::vector<uint8_t> payload(c.payload, 7);
      EXPECT_EQ(assembler.Feed(payload.data(), payload.size(), got.Handler()), PacketAssembler::Status::kOk);
      EXPECT_EQ(got.packets.size(), 1u);
    }
  }
}

TEST(PacketAssembler, StopLeavesTheRestUnread) {
  std::vector<uint8_t> stream = MakePacket(1, 2);
  const auto second = MakePacket(2, 2);
  stream.insert(stream.end(), second.begin(), second.end());
  PacketAssembler assembler;
  Collector got;
  got.answer = false;
  // The handler answers false after the first packet, so Feed returns kStopped and the second
  // packet is not handed over.
  EXPECT_EQ(assembler.Feed(stream.data(), stream.size(), got.Handler()), PacketAssembler::Status::kStopped);
  EXPECT_EQ(got.packets.size(), 1u);
}

// Traced: 80 pending, a third 40 would make 120 and adds nothing, and 20 more fill the 100.
// Consuming 70 leaves 30 pending (10 bytes of the second forty, then the twenty), so 60 fits, and
// bytes 0, 10 and 30 come from the three appends.
TEST(SendQueue, DropsWholePacketsBeyondTheLimitAndReusesDrainedRoom) {
  SendQueue queue(100);
  std::vector<uint8_t> forty(40, 1), twenty(20, 2), sixty(60, 3);
  EXPECT_TRUE(queue.Append(forty.data(), 40));
  EXPECT_TRUE(queue.Append(forty.data(), 40));
  EXPECT_FALSE(queue.Append(forty.data(), 40));  // 120 > 100: dropped whole
  EXPECT_EQ(queue.PendingSize(), 80u);
  EXPECT_TRUE(queue.Append(twenty.data(), 20));  // exactly full
  EXPECT_EQ(queue.Room(), 0u);
  queue.Consume(70);  // partly sent
  EXPECT_EQ(queue.Room(), 70u);
  EXPECT_TRUE(queue.Append(sixty.data(), 60));  // fits once the sent part is reclaimed
  ASSERT_EQ(queue.PendingSize(), 90u);
  std::vector<uint8_t> pending(queue.Pending(), queue.Pending() + queue.PendingSize());
  EXPECT_EQ(pending[0], 1);
  EXPECT_EQ(pending[10], 2);
  EXPECT_EQ(pending[30], 3);
  queue.Consume(90);
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Room(), 100u);
}

}  // namespace
}  // namespace strongbox
