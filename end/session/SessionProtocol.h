// Payloads of the session protocol: packet types, the login request and reply,
// the document base URL, the action record header and the document announcement
// record. Pure codecs; every length is checked against the bytes given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace session {

enum PacketType : uint8_t {
  kLogin = 0x64,          // 'd' client -> server
  kLoginReply = 0x6A,     // 'j'
  kAction = 0x6F,         // 'o' both ways
  kAddressedAction = 0x71,  // 'q' 2-byte member number, then an action record
  kTransferGreeting = 0x77, // 'w'
  kFileHeader = 0x7B,     // '{' (and the server's acknowledgement)
  kFileData = 0x7C,       // '|'
  kFileEnd = 0x7D,        // '}' (and the server's "stored")
  kBaseUrl = 0xA0,
  kAnnouncement = 0xAB,
};

inline constexpr char kClientVersion[] = "3.06";
inline constexpr char kDefaultAccountLine[] = "580";
inline constexpr uint32_t kLoginField1 = 2222;
inline constexpr uint16_t kLoginRoom = 1;

// True when `line` can be the account line: ASCII, no line feed or tab, not empty.
bool IsValidAccountLine(const std::string& line);

// Payload of the login request: 2222, room 1, 0, then "account\nserver\t3.06",
// a NUL and three zero bytes (length = text + 12).
std::vector<uint8_t> BuildLoginRequest(const std::string& accountLine, const std::string& server);

struct LoginReply {
  uint32_t userId = 0;
  uint16_t reason = 0;  // meaningful when userId is 0
};
inline constexpr size_t kLoginReplySize = 44;
inline constexpr size_t kLoginReasonOffset = 42;

// Nothing when the payload is too short to carry a user id. The reason is read
// only from a full-size reply; a short refusal reads as reason 0.
std::optional<LoginReply> ParseLoginReply(const uint8_t* payload, size_t length);

// The document base URL of a 0xA0 payload: the text before the last byte (which a
// sender makes a NUL) when the payload has 2 or more bytes; otherwise the
// session's own endpoint as "HttP://server:port".
std::string BaseUrlFromPayload(const uint8_t* payload, size_t length, const std::string& server,
                               int port);

// Action record: code, view number, owner, payload length, then the payload.
inline constexpr size_t kActionHeaderSize = 8;
struct ActionHeader {
  uint16_t code = 0;
  uint16_t viewNumber = 0;
  uint16_t owner = 0;
  uint16_t payloadLength = 0;
};
// REQUIRES: length >= kActionHeaderSize for a header to be read.
std::optional<ActionHeader> ParseActionHeader(const uint8_t* record, size_t length);
void EncodeActionHeader(uint8_t* dst, const ActionHeader& header);

// Document announcement record (1000 bytes).
inline constexpr size_t kAnnouncementSize = 1000;
inline constexpr size_t kAnnouncementNameField = 24;
inline constexpr size_t kAnnouncementPathOffset = 36;
inline constexpr size_t kAnnouncementPathField = kAnnouncementSize - kAnnouncementPathOffset;
inline constexpr size_t kShortNameMax = 23;

struct DocumentAnnouncement {
  std::string shortName;
  uint32_t owner = 0;
  uint32_t viewNumber = 0;
  uint32_t size = 0;  // file size in records from the room server; 0 in ours
  std::string path;   // local path, server name or "http://" URL
};

// The short name of a document file: its last path component ('/' or '\\'), cut
// to its last 23 bytes when longer, never starting inside a UTF-8 character.
std::string AnnouncementShortName(const std::string& path);

// Nothing when a field does not fit its slot.
std::optional<std::array<uint8_t, kAnnouncementSize>> EncodeAnnouncement(
    const DocumentAnnouncement& announcement);

// Reads a record of `length` bytes (a received payload may be shorter than 1000):
// text fields end at their NUL or at the end of their slot or of the bytes given,
// integers missing from a short payload read as 0.
DocumentAnnouncement DecodeAnnouncement(const uint8_t* record, size_t length);

}  // namespace session
