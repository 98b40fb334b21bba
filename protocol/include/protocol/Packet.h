// The packet layer of the classroom protocol, shared by the document window, the
// room server and the drawing layer: the 4-byte header, the packet types and the
// size limits.
//
//   offset 0  u8   marker 0x1C
//          1  u8   type (PacketType)
//          2  u16  payload length P (little-endian)
//          4  P    payload
#pragma once

#include <cstddef>
#include <cstdint>

#include "coding/LittleEndian.h"

namespace protocol {

inline constexpr size_t kPacketHeaderSize = 4;
inline constexpr uint8_t kPacketMarker = 0x1C;

// One name per type, used by both ends. The comments say who sends it.
enum PacketType : uint8_t {
  kDownloadRequest = 0x4D,   // 'M' client -> server on a fresh connection: raw download
  kLogin = 0x64,             // 'd' client -> server: join a room
  kMemberLeft = 0x65,        //     server -> members: a member left
  kLoginReply = 0x6A,        // 'j' server -> client: member number (0: refused)
  kAction = 0x6F,            // 'o' both ways: an action record, relayed to the room
  kAddressedAction = 0x71,   // 'q' both ways: 2-byte member number, then an action record
  kTransferGreeting = 0x77,  // 'w' client -> server: links a transfer connection to a member
  kFileHeader = 0x7B,        // '{' client -> server: upload starts; the server acknowledges
  kFileData = 0x7C,          // '|' client -> server: upload bytes
  kFileEnd = 0x7D,           // '}' client -> server: upload ends; the server answers "stored"
  kRoomText = 0x84,          //     both ways: the room's text
  kBaseUrl = 0xA0,           //     server -> client: the document base URL
  kFileWithdrawn = 0xAA,     //     both ways: "server name\r\nowner"
  kAnnouncement = 0xAB,      //     both ways: a document announcement
};

// Size limits, header included where it says "packet".
//
// A client receives and builds packets of at most kMaxPacket bytes; its send queue
// holds kSendQueueCapacity bytes and takes a packet whole or not at all, so the
// largest packet a client can ever send is kSendQueueCapacity bytes. The server
// accepts packets up to kMaxServerPacket bytes from a peer.
inline constexpr size_t kMaxPacket = 40960;
inline constexpr size_t kSendQueueCapacity = 40100;
inline constexpr size_t kMaxServerPacket = 64000;
inline constexpr size_t kMaxPayload = 0xFFFF;

inline void EncodePacketHeader(uint8_t* dst, uint8_t type, uint16_t payloadLength) {
  dst[0] = kPacketMarker;
  dst[1] = type;
  coding::EncodeU16(dst + 2, payloadLength);
}

// REQUIRES: header points at kPacketHeaderSize readable bytes.
inline uint8_t PacketTypeOf(const uint8_t* header) { return header[1]; }
inline uint16_t PacketPayloadLength(const uint8_t* header) { return coding::DecodeU16(header + 2); }

}  // namespace protocol
