/*
 * Builds and parses drawing action records: a header from protocol::EncodeActionHeader, the page
 * index right after it, then either one encoded record or a run of 8-byte (owner, id) pairs. Each
 * builder checks the total length against kMaxSentActionRecord before allocating and answers empty
 * when the message would exceed it.
 */
#include "drawing/DrawMessages.h"

#include "coding/LittleEndian.h"

using coding::DecodeU16;
using coding::DecodeU32;
using coding::EncodeU16;
using coding::EncodeU32;

namespace drawing {

namespace {

// The payload starts with the page index; what follows it starts here.
constexpr size_t kPageIndexSize = 2;
constexpr size_t kAfterPageIndex = kActionHeaderSize + kPageIndexSize;
// An (owner, id) pair, or the flag and its zero word in a message 51.
constexpr size_t kPairSize = 8;

std::vector<uint8_t> Begin(uint16_t type, uint16_t view, uint16_t user, uint16_t page, size_t payload) {
  std::vector<uint8_t> message(kActionHeaderSize + payload);
  // The header's length field counts the payload, page index included, but not the header itself;
  // ParseDrawMessage checks the same relation.
  protocol::EncodeActionHeader(message.data(), {type, view, user, static_cast<uint16_t>(payload)});
  EncodeU16(message.data() + kActionHeaderSize, page);
  return message;
}

std::vector<uint8_t> PairsMessage(uint16_t type, uint16_t view, uint16_t user, uint16_t page,
                                  const std::vector<ObjectRef>& pairs) {
  // Example: three pairs give a payload of 2 + 24 = 26 bytes and a message of kActionHeaderSize +
  // 26.
  const size_t payload = kPageIndexSize + kPairSize * pairs.size();
  if (kActionHeaderSize + payload > kMaxSentActionRecord) return {};
  std::vector<uint8_t> message = Begin(type, view, user, page, payload);
  uint8_t* at = message.data() + kAfterPageIndex;
  for (const auto& [first, second] : pairs) {
    EncodeU32(at, first);
    EncodeU32(at + 4, second);
    at += kPairSize;
  }
  return message;
}

}  // namespace

std::vector<uint8_t> BuildRecordMessage(uint16_t type, uint16_t view, uint16_t user, uint16_t page,
                                        const DrawRecord& record) {
  const size_t payload = kPageIndexSize + record.Size();
  if (kActionHeaderSize + payload > kMaxSentActionRecord) return {};
  std::vector<uint8_t> message = Begin(type, view, user, page, payload);
  record.Encode(message.data() + kAfterPageIndex);
  return message;
}

std::vector<uint8_t> BuildSelectMessage(uint16_t view, uint16_t user, uint16_t page, uint32_t flag,
                                        const std::vector<ObjectRef>& objects) {
  std::vector<ObjectRef> pairs;
  pairs.reserve(objects.size() + 1);
  // The flag goes first as a pair whose second word is 0, ahead of the objects in the order given.
  pairs.emplace_back(flag, 0);
  pairs.insert(pairs.end(), objects.begin(), objects.end());
  return PairsMessage(kSelectObjects, view, user, page, pairs);
}

std::vector<uint8_t> BuildDeleteMessage(uint16_t view, uint16_t user, uint16_t page,
                                        const std::vector<ObjectRef>& objects) {
  return PairsMessage(kDeleteObjects, view, user, page, objects);
}

bool ParseDrawMessage(const uint8_t* data, size_t length, ParsedDrawMessage* out) {
  if (!data || length < kAfterPageIndex) return false;
  ParsedDrawMessage m;
  m.header = *protocol::ParseActionHeader(data, length);
  // The declared payload must match exactly what arrived. out is written only after both checks
  // pass, so it stays untouched on failure.
  if (m.header.payloadLength != length - kActionHeaderSize) return false;
  m.page = DecodeU16(data + kActionHeaderSize);
  m.rest = data + kAfterPageIndex;
  m.restLength = length - kAfterPageIndex;
  *out = m;
  return true;
}

std::vector<ObjectRef> DeletedObjects(const ParsedDrawMessage& message) {
  std::vector<ObjectRef> pairs;
  // Example: a restLength of 20 yields two pairs, and the last 4 bytes are skipped.
  for (size_t at = 0; at + kPairSize <= message.restLength; at += kPairSize)
    pairs.emplace_back(DecodeU32(message.rest + at), DecodeU32(message.rest + at + 4));
  return pairs;
}

}  // namespace drawing
