/*
 * Encodes and decodes session payloads as fixed byte layouts through the platform's U16/U32 wire
 * helpers. Every reader checks the given length first: short input yields nothing, zero integers
 * or empty texts instead of a read past the end. Text fields are read with strnlen, bounded by
 * both their slot and the bytes that remain. The functions share no state and may be called in any
 * order.
 */
#include "session/SessionProtocol.h"

#include <algorithm>
#include <cstring>

#include "platform/Wire.h"

namespace session {

using platform::DecodeU16;
using platform::DecodeU32;
using platform::EncodeU16;
using platform::EncodeU32;

// Only bytes 0x20 to 0x7E pass, which rules out the line feed and tab that BuildLoginRequest uses
// as separators; "580" passes, "5\t80" fails.
bool IsValidAccountLine(const std::string& line) {
  if (line.empty()) return false;
  return std::all_of(line.begin(), line.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F;
  });
}

std::vector<uint8_t> BuildLoginRequest(const std::string& accountLine, const std::string& server) {
  const std::string text = accountLine + "\n" + server + "\t" + kClientVersion;
  // The 8-byte prefix, the text, then 4 bytes left zero by the vector's initialisation: the NUL
  // and the padding. Account "580" and server "s" give a 10-byte text and a 22-byte payload.
  std::vector<uint8_t> payload(8 + text.size() + 4, 0);
  EncodeU32(payload.data(), kLoginField1);
  EncodeU16(payload.data() + 4, kLoginRoom);
  EncodeU16(payload.data() + 6, 0);
  std::memcpy(payload.data() + 8, text.data(), text.size());
  return payload;
}

std::optional<LoginReply> ParseLoginReply(const uint8_t* payload, size_t length) {
  // Fewer than 4 bytes cannot hold the user id.
  if (length < 4) return std::nullopt;
  LoginReply reply;
  reply.userId = DecodeU32(payload);
  // The reason is read only for a refusal (user id 0) of at least 44 bytes, from offset 42; in
  // every other case it stays 0.
  if (reply.userId == 0 && length >= kLoginReplySize)
    reply.reason = DecodeU16(payload + kLoginReasonOffset);
  return reply;
}

std::string BaseUrlFromPayload(const uint8_t* payload, size_t length, const std::string& server,
                               int port) {
  if (length >= 2) {
    // The last byte is the sender's terminator; the text also ends at an earlier NUL.
    const char* text = reinterpret_cast<const char*>(payload);
    // For the payload "abc\0" (length 4), textLength is 3 and the result is "abc"; for "a\0b\0"
    // the earlier NUL gives "a".
    const size_t textLength = length - 1;
    return std::string(text, strnlen(text, textLength));
  }
  return "HttP://" + server + ":" + std::to_string(port);
}

std::optional<ActionHeader> ParseActionHeader(const uint8_t* record, size_t length) {
  // Four 16-bit fields at offsets 0, 2, 4 and 6.
  if (length < kActionHeaderSize) return std::nullopt;
  ActionHeader header;
  header.code = DecodeU16(record);
  header.viewNumber = DecodeU16(record + 2);
  header.owner = DecodeU16(record + 4);
  header.payloadLength = DecodeU16(record + 6);
  return header;
}

// `dst` must have room for kActionHeaderSize bytes; nothing is checked here.
void EncodeActionHeader(uint8_t* dst, const ActionHeader& header) {
  EncodeU16(dst, header.code);
  EncodeU16(dst + 2, header.viewNumber);
  EncodeU16(dst + 4, header.owner);
  EncodeU16(dst + 6, header.payloadLength);
}

namespace {

// UTF-8 continuation bytes have the top two bits 10.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Reads a NUL-terminated text from a slot, never past the bytes available.
std::string ReadText(const uint8_t* record, size_t length, size_t offset, size_t slot) {
  // An offset at or past the end yields an empty text.
  if (offset >= length) return {};
  // Length 30, offset 0, slot 24 gives 24 bytes to scan; length 10 gives 10.
  const size_t available = std::min(slot, length - offset);
  const char* text = reinterpret_cast<const char*>(record + offset);
  return std::string(text, strnlen(text, available));
}

uint32_t ReadU32(const uint8_t* record, size_t length, size_t offset) {
  // A field cut short by the payload's end reads as 0.
  return offset + 4 <= length ? DecodeU32(record + offset) : 0;
}

}  // namespace

std::string AnnouncementShortName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  // A name of up to 22 bytes is returned whole.
  if (name.size() < kShortNameMax) return name;
  // A 30-byte name starts at byte 7; if that byte continues a UTF-8 character, start moves on to
  // the next lead byte, so the result can be shorter than 23 bytes.
  size_t start = name.size() - kShortNameMax;
  while (start < name.size() && IsContinuationByte(name[start])) ++start;
  return name.substr(start);
}

std::optional<std::array<uint8_t, kAnnouncementSize>> EncodeAnnouncement(
    const DocumentAnnouncement& announcement) {
  // Each text must be strictly shorter than its field (name under 24, path under 964 bytes) so
  // that at least one NUL follows it.
  if (announcement.shortName.size() >= kAnnouncementNameField ||
      announcement.path.size() >= kAnnouncementPathField)
    return std::nullopt;
  // The value-initialised array supplies the terminators and the zero padding.
  std::array<uint8_t, kAnnouncementSize> record{};
  std::memcpy(record.data(), announcement.shortName.data(), announcement.shortName.size());
  // The three integers sit at 24, 28 and 32, between the name field and the path at 36.
  EncodeU32(record.data() + 24, announcement.owner);
  EncodeU32(record.data() + 28, announcement.viewNumber);
  EncodeU32(record.data() + 32, announcement.size);
  std::memcpy(record.data() + kAnnouncementPathOffset, announcement.path.data(),
              announcement.path.size());
  return record;
}

DocumentAnnouncement DecodeAnnouncement(const uint8_t* record, size_t length) {
  DocumentAnnouncement announcement;
  announcement.shortName = ReadText(record, length, 0, kAnnouncementNameField);
  announcement.owner = ReadU32(record, length, 24);
  announcement.viewNumber = ReadU32(record, length, 28);
  announcement.size = ReadU32(record, length, 32);
  announcement.path = ReadText(record, length, kAnnouncementPathOffset, kAnnouncementPathField);
  return announcement;
}

}  // namespace session
