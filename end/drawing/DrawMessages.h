// Drawing messages 50 to 53: action records (an 8-byte header, then a payload that
// starts with the page index) that keep every participant's copy of a page's
// drawing the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "drawing/DrawRecord.h"
#include "protocol/Action.h"

namespace drawing {

enum DrawMessageType : uint16_t {
  kAddObject = protocol::kActionAddObject,
  kSelectObjects = protocol::kActionSelectObjects,
  kDeleteObjects = protocol::kActionDeleteObjects,
  kChangeObject = protocol::kActionChangeObject,
};

using protocol::kActionHeaderSize;
using protocol::kMaxActionRecord;
using protocol::kMaxSentActionRecord;

using ObjectRef = std::pair<uint32_t, uint32_t>;  // owner, id

// The action record header: code (50 to 53), view number, owner, payload length.
using DrawMessageHeader = protocol::ActionHeader;

// The builders answer empty when the message would be longer than a client can
// send (kMaxSentActionRecord); the caller reports it. Received messages may be
// up to kMaxActionRecord long.

// Message 50 or 53 with one record; empty when it is too long to send.
std::vector<uint8_t> BuildRecordMessage(uint16_t type, uint16_t view, uint16_t user, uint16_t page,
                                        const DrawRecord& record);
// Message 51: flag, then the objects (most recently selected first).
std::vector<uint8_t> BuildSelectMessage(uint16_t view, uint16_t user, uint16_t page, uint32_t flag,
                                        const std::vector<ObjectRef>& objects);
// Message 52.
std::vector<uint8_t> BuildDeleteMessage(uint16_t view, uint16_t user, uint16_t page,
                                        const std::vector<ObjectRef>& objects);

// A received drawing message, checked against what arrived: the header's payload
// length equals length - 8 and holds at least the page index. `rest` is the payload
// after the page index.
struct ParsedDrawMessage {
  DrawMessageHeader header;
  uint16_t page = 0;
  const uint8_t* rest = nullptr;
  size_t restLength = 0;
};
bool ParseDrawMessage(const uint8_t* data, size_t length, ParsedDrawMessage* out);
// The (owner, id) pairs of a message 52; a trailing partial pair is ignored.
std::vector<ObjectRef> DeletedObjects(const ParsedDrawMessage& message);

}  // namespace drawing
