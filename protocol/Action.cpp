#include "protocol/Action.h"

#include "platform/Coding.h"

namespace protocol {

std::optional<ActionHeader> ParseActionHeader(const uint8_t* record, size_t length) {
  if (record == nullptr || length < kActionHeaderSize) return std::nullopt;
  ActionHeader header;
  header.code = platform::DecodeU16(record);
  header.viewNumber = platform::DecodeU16(record + 2);
  header.owner = platform::DecodeU16(record + 4);
  header.payloadLength = platform::DecodeU16(record + 6);
  return header;
}

void EncodeActionHeader(uint8_t* dst, const ActionHeader& header) {
  platform::EncodeU16(dst, header.code);
  platform::EncodeU16(dst + 2, header.viewNumber);
  platform::EncodeU16(dst + 4, header.owner);
  platform::EncodeU16(dst + 6, header.payloadLength);
}

}  // namespace protocol
