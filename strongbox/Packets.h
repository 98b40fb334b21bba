// Framing on the server side: the receive-side assembler and a builder for the
// packets the server makes itself. Types, limits and payload codecs are those of
// protocol/.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/Packet.h"
#include "protocol/PacketAssembler.h"

namespace strongbox {

// Largest packet accepted from a peer, header included.
inline constexpr size_t kMaxPacket = protocol::kMaxServerPacket;

// Cuts a connection's byte stream into packets, up to kMaxPacket bytes each.
class PacketAssembler : public protocol::PacketAssembler {
 public:
  PacketAssembler() : protocol::PacketAssembler(kMaxPacket) {}
};

// A packet under construction: header first, the length is filled in by Finish().
class PacketBuilder {
 public:
  explicit PacketBuilder(uint8_t type, size_t reserve = 64);
  PacketBuilder& U16(uint16_t value);
  PacketBuilder& U32(uint32_t value);
  PacketBuilder& Bytes(const void* data, size_t size);
  PacketBuilder& Zeros(size_t count);
  // Text without its terminator.
  PacketBuilder& Text(std::string_view text) { return Bytes(text.data(), text.size()); }
  // The whole packet; the payload must fit in 16 bits.
  const std::vector<uint8_t>& Finish();

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace strongbox
