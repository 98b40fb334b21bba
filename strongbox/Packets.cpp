/*
 * Builds outgoing packets in one byte vector: the header is written first with a length of 0, the
 * payload appenders chain onto it, and Finish writes the payload's length into the header.
 */
#include "strongbox/Packets.h"

#include <cstring>

#include "coding/LittleEndian.h"

namespace strongbox {

PacketBuilder::PacketBuilder(uint8_t type, size_t reserve) {
  bytes_.reserve(protocol::kPacketHeaderSize + reserve);
  bytes_.resize(protocol::kPacketHeaderSize);
  protocol::EncodePacketHeader(bytes_.data(), type, 0);
}

PacketBuilder& PacketBuilder::U16(uint16_t value) {
  uint8_t b[2];
  coding::EncodeU16(b, value);
  return Bytes(b, sizeof b);
}

PacketBuilder& PacketBuilder::U32(uint32_t value) {
  uint8_t b[4];
  coding::EncodeU32(b, value);
  return Bytes(b, sizeof b);
}

PacketBuilder& PacketBuilder::Bytes(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
  return *this;
}

PacketBuilder& PacketBuilder::Zeros(size_t count) {
  bytes_.insert(bytes_.end(), count, 0);
  return *this;
}

const std::vector<uint8_t>& PacketBuilder::Finish() {
  // The length counts only the payload and sits at byte 2 of the header; e.g. 10 bytes after the
  // header give 10. Finish may be called again after more appends.
  coding::EncodeU16(bytes_.data() + 2,
                      static_cast<uint16_t>(bytes_.size() - protocol::kPacketHeaderSize));
  return bytes_;
}

}  // namespace strongbox
