// What happens in a room, as the servers of a cluster tell each other: one event
// per relayed packet, stored upload, join and leave, applied by every server in
// the room's order. And the room's state as a whole, for a server that starts
// serving a room or lost track of it. Both travel through Redis, so their codecs
// check every length against the bytes that are there.
//
// An event is a line of text, then its payload:
//   R <node> <serial> <member> <link>\n<packet>     a packet for the room (o, 0x84, 0xAA, 0xAB)
//   Q <node> <serial> <member> <link>\n<packet>     a 'q' packet for one member
//   S <node> <serial> <member>\n<record>            an upload that ended
//   J <node> <ticket> <member> <flags> <digest>\n   a member joined
//   L <node> <serial> <member>\n                    a member left
// <node> and <digest> are 16 lower-case hexadecimal digits, the others decimal;
// <link> is 1 when the packet came on a connection linked to the member, who
// then hears it too. Joins and leaves are also written by the Redis functions.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "strongbox/Room.h"

namespace strongbox {

struct RoomEvent {
  enum class Kind : char { kRelay = 'R', kAddressed = 'Q', kStored = 'S', kJoin = 'J', kLeave = 'L' };

  Kind kind = Kind::kRelay;
  uint64_t node = 0;     // the server where it happened (0 on a single server)
  uint64_t serial = 0;   // that server's count of its events; a join's admission ticket
  uint32_t member = 0;   // who sent, joined or left
  bool fromLink = false;            // R, Q
  uint16_t flags = 0;               // J: protocol::MemberFlags
  uint64_t linkDigest = 0;          // J
  std::string_view packet;          // R, Q: the whole packet as received
  const FileRecord* record = nullptr;  // S
};

// Appends the event's bytes to `out`.
void EncodeRoomEvent(const RoomEvent& event, std::string* out);

// A decoded event; its packet points into the bytes it was decoded from.
struct DecodedEvent {
  RoomEvent event;
  FileRecord record;  // S
};
// False when the bytes are not an event.
bool DecodeRoomEvent(std::string_view bytes, DecodedEvent* out);

// What other servers keep of a member's link key: its first 8 bytes of SHA-256,
// enough to check a transfer greeting without keeping the key itself.
uint64_t LinkKeyDigest(uint64_t linkKey);

// A member in a room's state.
struct MemberEntry {
  uint32_t number = 0;
  uint64_t node = 0;
  uint16_t flags = 0;
  uint64_t linkDigest = 0;
};

// Everything a server needs to serve a room from a given point of its order.
struct RoomState {
  std::string text = "Test";
  std::array<uint8_t, 8> savedState{};
  std::vector<uint8_t> savedPacket;
  std::vector<MemberEntry> members;
  std::list<FileRecord> files;
};

std::string EncodeRoomState(const RoomState& state);
std::optional<RoomState> DecodeRoomState(std::string_view bytes);

// Node ids and epochs as they are written: 16 lower-case hexadecimal digits.
std::string HexId(uint64_t id);
std::optional<uint64_t> ParseHexId(std::string_view text);

}  // namespace strongbox
