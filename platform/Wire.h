// Little-endian integers and the 4-byte packet header shared by every connection
// of the classroom protocol. Read and write through these helpers only; never cast
// a struct over a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline void EncodeU16(uint8_t* dst, uint16_t value) {
  dst[0] = static_cast<uint8_t>(value);
  dst[1] = static_cast<uint8_t>(value >> 8);
}

inline void EncodeU32(uint8_t* dst, uint32_t value) {
  dst[0] = static_cast<uint8_t>(value);
  dst[1] = static_cast<uint8_t>(value >> 8);
  dst[2] = static_cast<uint8_t>(value >> 16);
  dst[3] = static_cast<uint8_t>(value >> 24);
}

inline uint16_t DecodeU16(const uint8_t* src) {
  return static_cast<uint16_t>(src[0] | (src[1] << 8));
}

inline uint32_t DecodeU32(const uint8_t* src) {
  return static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8) |
         (static_cast<uint32_t>(src[2]) << 16) | (static_cast<uint32_t>(src[3]) << 24);
}

inline int32_t DecodeI32(const uint8_t* src) { return static_cast<int32_t>(DecodeU32(src)); }

// Packet header: marker 0x1C, type, unsigned 16-bit payload length.
inline constexpr size_t kPacketHeaderSize = 4;
inline constexpr uint8_t kPacketMarker = 0x1C;

inline void EncodePacketHeader(uint8_t* dst, uint8_t type, uint16_t payloadLength) {
  dst[0] = kPacketMarker;
  dst[1] = type;
  EncodeU16(dst + 2, payloadLength);
}

// REQUIRES: header points at kPacketHeaderSize readable bytes.
inline uint8_t PacketType(const uint8_t* header) { return header[1]; }
inline uint16_t PacketPayloadLength(const uint8_t* header) { return DecodeU16(header + 2); }

}  // namespace platform
