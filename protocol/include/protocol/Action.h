// Action records: every change the other participants must see (page turn, zoom,
// scroll, new or closed document, drawing messages) travels as one of these, as the
// payload of a kAction packet or after the member number of a kAddressedAction.
//
//   offset 0  u16  action code (ActionCode)
//          2  u16  view number of the document
//          4  u16  owner of the document (user id)
//          6  u16  payload length P; a well-formed record is 8 + P bytes
//          8  P    payload
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "protocol/Packet.h"

namespace protocol {

enum ActionCode : uint16_t {
  kActionDocumentData = 3,  // accepted, never produced
  kActionZoom = 4,          // i32 zoom mode 0-10, or -1 enter / -2 leave full screen
  kActionScroll = 5,        // two f32: scroll position / scrollable size
  kActionPageTurn = 7,      // u16 page index
  kActionCloseDocument = 8,  // no payload
  kActionNewDocument = 10,   // no payload
  kActionAddObject = 50,     // drawing messages: payload starts with the page index
  kActionSelectObjects = 51,
  kActionDeleteObjects = 52,
  kActionChangeObject = 53,
};

// Targets and kinds of the session send callback (the embedding interface gives
// them as FOLIO_TARGET_* and FOLIO_KIND_*).
inline constexpr int kTargetAll = 0;
inline constexpr int kTargetHost = 1;
inline constexpr int kKindClose = 101;
inline constexpr int kKindAction = 102;

// Views with fixed numbers.
inline constexpr uint16_t kMainViewNumber = 1;
inline constexpr uint16_t kEmptyDocumentViewNumber = 30;
inline constexpr uint16_t kSharedApplicationViewNumber = 33;

inline constexpr size_t kActionHeaderSize = 8;
// The largest record that can arrive: a whole client packet's payload.
inline constexpr size_t kMaxActionRecord = kMaxPacket - kPacketHeaderSize;
// The largest record a client can send: its send queue takes a packet whole.
inline constexpr size_t kMaxSentActionRecord = kSendQueueCapacity - kPacketHeaderSize;

struct ActionHeader {
  uint16_t code = 0;
  uint16_t viewNumber = 0;
  uint16_t owner = 0;
  uint16_t payloadLength = 0;
};

// Nothing when fewer than kActionHeaderSize bytes are given.
std::optional<ActionHeader> ParseActionHeader(const uint8_t* record, size_t length);
// REQUIRES: dst has kActionHeaderSize writable bytes.
void EncodeActionHeader(uint8_t* dst, const ActionHeader& header);

}  // namespace protocol
