/*
 * Builds and parses the session's binary payloads: the login request and reply, the transfer
 * greeting, file headers and download requests, all as little-endian fields. Each parser checks a
 * minimum length first and returns nullopt or defaults for short input. Text fields are read
 * through TextAt, which stops at the first NUL or at the end of the given bytes. The builders
 * follow text with zero bytes so that the receiving parser finds a terminator.
 */
#include "protocol/Session.h"

#include <algorithm>
#include <cstring>

#include "coding/LittleEndian.h"

namespace protocol {

using coding::DecodeU16;
using coding::DecodeU32;
using coding::EncodeU16;
using coding::EncodeU32;

namespace {

void AppendU16(std::vector<uint8_t>& out, uint16_t value) {
  out.resize(out.size() + 2);
  EncodeU16(out.data() + out.size() - 2, value);
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
  out.resize(out.size() + 4);
  EncodeU32(out.data() + out.size() - 4, value);
}

void AppendText(std::vector<uint8_t>& out, std::string_view text) {
  // Copies the bytes without a terminator; callers append the padding themselves.
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

bool IsValidAccountLine(const std::string& line) {
  if (line.empty()) return false;
  return std::all_of(line.begin(), line.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Only printable ASCII is accepted, space 0x20 through tilde 0x7E, and an empty line was
    // already rejected above.
    return u >= 0x20 && u < 0x7F;
  });
}

std::vector<uint8_t> BuildLoginRequest(const std::string& accountLine, const std::string& server,
                                       uint16_t room) {
  // The account line comes before the newline, which is where ParseLoginAccount cuts it.
  const std::string text = accountLine + "\n" + server + "\t" + kClientVersion;
  std::vector<uint8_t> payload;
  payload.reserve(8 + text.size() + 4);
  AppendU32(payload, kLoginField1);
  // room sits at offset 4, where ParseLoginRoom reads it, and the text starts at offset 8.
  AppendU16(payload, room);
  AppendU16(payload, 0);
  AppendText(payload, text);
  payload.resize(payload.size() + 4, 0);
  return payload;
}

std::optional<uint16_t> ParseLoginRoom(const uint8_t* payload, size_t length) {
  if (length < kLoginRequestMinSize) return std::nullopt;
  return DecodeU16(payload + 4);
}

std::string_view ParseLoginAccount(const uint8_t* payload, size_t length) {
  if (length < kLoginRequestMinSize) return {};
  const std::string_view text = TextAt(payload + 8, length - 8);
  // The account is the text before the first newline, or all of it when there is no newline.
  return text.substr(0, text.find('\n'));
}

std::vector<uint8_t> BuildLoginReply(uint32_t userId, std::string_view nickname, uint16_t room,
                                     uint16_t flags, uint64_t linkKey) {
  std::vector<uint8_t> payload;
  payload.reserve(kLoginReplySize);
  AppendU32(payload, userId);
  // The nickname is cut to 35 bytes and padded to 40, so room is always at offset 40 and at least
  // one NUL (4 + 35 = 39) follows the name.
  AppendText(payload, nickname.substr(0, 35));
  payload.resize(40, 0);
  AppendU16(payload, room);
  AppendU16(payload, flags);
  // The 64-bit key is written low word first.
  AppendU32(payload, static_cast<uint32_t>(linkKey));
  AppendU32(payload, static_cast<uint32_t>(linkKey >> 32));
  return payload;
}

std::optional<LoginReply> ParseLoginReply(const uint8_t* payload, size_t length) {
  if (length < 4) return std::nullopt;
  LoginReply reply;
  reply.userId = DecodeU32(payload);
  // The same 16-bit field means a refusal reason when userId is 0 and flags otherwise.
  if (length >= kLoginReplyMinForReason) {
    const uint16_t field = DecodeU16(payload + kLoginReasonOffset);
    if (reply.userId == 0) reply.reason = field;
    else reply.flags = field;
  }
  // linkKey is read only for an accepted login in a reply of full length.
  if (reply.userId != 0 && length >= kLoginReplySize)
    reply.linkKey = DecodeU32(payload + kLoginLinkKeyOffset) |
                    static_cast<uint64_t>(DecodeU32(payload + kLoginLinkKeyOffset + 4)) << 32;
  return reply;
}

std::string BaseUrlFromPayload(const uint8_t* payload, size_t length, const std::string& server,
                               int port) {
  // With fewer than 2 bytes there is no text, so the address is built from server and port
  // instead.
  if (length >= 2) {
    // The last byte is the sender's terminator; the text also ends at an earlier NUL.
    return std::string(TextAt(payload, length - 1));
  }
  return "HttP://" + server + ":" + std::to_string(port);
}

std::vector<uint8_t> BuildTransferGreeting(const TransferGreeting& greeting) {
  std::vector<uint8_t> payload;
  payload.reserve(kTransferGreetingSize);
  AppendU16(payload, greeting.room);
  AppendU16(payload, 0);
  AppendU32(payload, greeting.member);
  // The key words are added only for a nonzero key, giving the short greeting, which
  // ParseTransferGreeting reads back with a zero key.
  if (greeting.linkKey != 0) {
    AppendU32(payload, static_cast<uint32_t>(greeting.linkKey));
    AppendU32(payload, static_cast<uint32_t>(greeting.linkKey >> 32));
  }
  return payload;
}

std::optional<TransferGreeting> ParseTransferGreeting(const uint8_t* payload, size_t length) {
  if (length < kTransferGreetingSize) return std::nullopt;
  // Bytes 2 and 3 are skipped, matching the zero that BuildTransferGreeting writes there.
  TransferGreeting greeting{DecodeU16(payload), DecodeU32(payload + 4), 0};
  if (length >= kKeyedTransferGreetingSize)
    greeting.linkKey = DecodeU32(payload + 8) | static_cast<uint64_t>(DecodeU32(payload + 12)) << 32;
  return greeting;
}

size_t FileHeaderSize(const FileHeader& header) {
  return kFileHeaderFixedSize + header.name.size() + kFileHeaderTail;
}

// dst must hold FileHeaderSize(header) bytes.
void EncodeFileHeader(uint8_t* dst, const FileHeader& header) {
  EncodeU32(dst, header.owner);
  EncodeU32(dst + 4, header.viewNumber);
  EncodeU32(dst + 8, header.size);
  std::memcpy(dst + kFileHeaderFixedSize, header.name.data(), header.name.size());
  std::memset(dst + kFileHeaderFixedSize + header.name.size(), 0, kFileHeaderTail);
}

std::vector<uint8_t> BuildFileHeader(const FileHeader& header) {
  std::vector<uint8_t> payload(FileHeaderSize(header));
  EncodeFileHeader(payload.data(), header);
  return payload;
}

std::optional<FileHeader> ParseFileHeader(const uint8_t* payload, size_t length) {
  if (length < kFileHeaderFixedSize) return std::nullopt;
  FileHeader header;
  header.owner = DecodeU32(payload);
  header.viewNumber = DecodeU32(payload + 4);
  header.size = DecodeU32(payload + 8);
  // The name runs to the first NUL or to the end of the payload.
  header.name = std::string(TextAt(payload + kFileHeaderFixedSize, length - kFileHeaderFixedSize));
  return header;
}

std::vector<uint8_t> BuildDownloadRequest(const DownloadRequest& request) {
  std::vector<uint8_t> payload;
  payload.reserve(4 + 1 + request.name.size() + 4);
  AppendU32(payload, request.expectedSize);
  // The name travels with a leading slash that ParseDownloadRequest removes: "a.pdf" is sent as
  // "/a.pdf".
  AppendText(payload, "/");
  AppendText(payload, request.name);
  payload.resize(payload.size() + 4, 0);
  return payload;
}

DownloadRequest ParseDownloadRequest(const uint8_t* payload, size_t length) {
  DownloadRequest request;
  if (length >= 4) request.expectedSize = DecodeU32(payload);
  // The name ends at the payload's last byte at the latest.
  if (length > 5) request.name = std::string(TextAt(payload + 4, length - 5));
  // Only one leading slash is removed.
  if (!request.name.empty() && request.name[0] == '/') request.name.erase(0, 1);
  return request;
}

std::string_view TextAt(const uint8_t* data, size_t size) {
  const auto* text = reinterpret_cast<const char*>(data);
  // A size of 0 gives an empty view without reading, and with no NUL the view spans all size
  // bytes.
  const void* nul = size ? std::memchr(text, 0, size) : nullptr;
  return std::string_view(text, nul ? static_cast<const char*>(nul) - text : size);
}

}  // namespace protocol
