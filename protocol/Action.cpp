/*
 * Reads and writes the fixed header of an action record: four little-endian 16-bit fields (code,
 * view number, owner and payload length) at offsets 0, 2, 4 and 6.
 */
#include "protocol/Action.h"

#include "coding/LittleEndian.h"

namespace protocol {

std::optional<ActionHeader> ParseActionHeader(const uint8_t* record, size_t length) {
  // A null record or one shorter than the header gives nullopt.
  if (record == nullptr || length < kActionHeaderSize) return std::nullopt;
  ActionHeader header;
  header.code = coding::DecodeU16(record);
  header.viewNumber = coding::DecodeU16(record + 2);
  header.owner = coding::DecodeU16(record + 4);
  header.payloadLength = coding::DecodeU16(record + 6);
  return header;
}

void EncodeActionHeader(uint8_t* dst, const ActionHeader& header) {
  coding::EncodeU16(dst, header.code);
  coding::EncodeU16(dst + 2, header.viewNumber);
  coding::EncodeU16(dst + 4, header.owner);
  coding::EncodeU16(dst + 6, header.payloadLength);
}

}  // namespace protocol
