// Payloads of the session and transfer connections: login and its reply, the
// document base URL, the transfer greeting, the upload file header and its
// acknowledgement, and the raw download request. One codec per payload, used by
// the client and the server alike; every reader checks lengths against the bytes
// it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

// kLogin
//   0  u32  2222
//   4  u16  room
//   6  u16  0
//   8  text "account\nserver\t3.06", NUL, three zero bytes
inline constexpr char kClientVersion[] = "3.06";
inline constexpr char kDefaultAccountLine[] = "580";
inline constexpr uint32_t kLoginField1 = 2222;
inline constexpr uint16_t kLoginRoom = 1;
inline constexpr size_t kLoginRequestMinSize = 12;

// True when `line` can be the account line: printable ASCII, not empty.
bool IsValidAccountLine(const std::string& line);
std::vector<uint8_t> BuildLoginRequest(const std::string& accountLine, const std::string& server,
                                       uint16_t room = kLoginRoom);
// The room asked for; nothing when the payload is shorter than kLoginRequestMinSize.
std::optional<uint16_t> ParseLoginRoom(const uint8_t* payload, size_t length);
// The account line of a login: the text from offset 8 up to its line feed (or
// NUL, or the payload's end); empty when the payload is too short.
std::string_view ParseLoginAccount(const uint8_t* payload, size_t length);

// kLoginReply (52 bytes as the server sends it)
//   0  u32  member number (user id); 0 = refused
//   4  36   nickname, NUL-padded
//  40  u16  room
//  42  u16  member flags (MemberFlags); the reason of a refusal (LoginRefusal)
//  44  u64  the member's link key (0: none), which its transfer greetings carry
inline constexpr size_t kLoginReplySize = 52;
inline constexpr size_t kLoginReplyMinForReason = 44;
inline constexpr size_t kLoginReasonOffset = 42;
inline constexpr size_t kLoginLinkKeyOffset = 44;

// What the server admitted a member as. A room without join tokens admits
// everyone with flags 0 (everyone may do everything).
enum MemberFlags : uint16_t {
  kMemberOpen = 0,
  kMemberPresenter = 1,
  kMemberViewer = 2,
  kMemberRoleMask = 0x00FF,
  kMemberMayDraw = 0x0100,  // beside kMemberViewer: the viewer may annotate
};

// Reasons of a refused login that the server gives.
enum LoginRefusal : uint16_t {
  kRefusedUnavailable = 0,  // nobody can be admitted now (a cluster's server lost Redis)
  kRefusedNotAdmitted = 1,  // no valid join token for the room
  kRefusedRoomFull = 2,
  kRefusedNoSuchRoom = 3,
};

struct LoginReply {
  uint32_t userId = 0;
  uint16_t reason = 0;  // meaningful when userId is 0
  uint16_t flags = 0;   // meaningful when userId is not 0
  uint64_t linkKey = 0;
};
std::vector<uint8_t> BuildLoginReply(uint32_t userId, std::string_view nickname, uint16_t room,
                                     uint16_t flags, uint64_t linkKey = 0);
// Nothing when the payload is too short to carry a user id. The reason and the
// flags are read only from a reply of at least 44 bytes (a short refusal reads as
// reason 0), the link key only from one of 52.
std::optional<LoginReply> ParseLoginReply(const uint8_t* payload, size_t length);

// kBaseUrl: the URL text, then a NUL.
// The document base URL of a payload: the text before the last byte when the
// payload has 2 or more bytes; otherwise the session's own endpoint as
// "HttP://server:port".
std::string BaseUrlFromPayload(const uint8_t* payload, size_t length, const std::string& server,
                               int port);

// kTransferGreeting
//   0  u16  room
//   2  u16  0
//   4  u32  member number of the session it belongs to
//   8  u64  that member's link key from its welcome; only when it has one
inline constexpr size_t kTransferGreetingSize = 8;
inline constexpr size_t kKeyedTransferGreetingSize = 16;
struct TransferGreeting {
  uint16_t room = 0;
  uint32_t member = 0;
  uint64_t linkKey = 0;  // 0: none (the 8-byte greeting)
};
std::vector<uint8_t> BuildTransferGreeting(const TransferGreeting& greeting);
// The link key is read from a greeting of 16 bytes or more.
std::optional<TransferGreeting> ParseTransferGreeting(const uint8_t* payload, size_t length);

// kFileHeader, and the server's acknowledgement of it
//   0  u32  owner
//   4  u32  view number
//   8  u32  file size
//  12  text file name (client) or server name (acknowledgement), NUL, three zero bytes
inline constexpr size_t kFileHeaderFixedSize = 12;
inline constexpr size_t kFileHeaderTail = 4;  // the NUL and three zero bytes
struct FileHeader {
  uint32_t owner = 0;
  uint32_t viewNumber = 0;
  uint32_t size = 0;
  std::string name;
};
// REQUIRES: dst has FileHeaderSize(header) writable bytes.
size_t FileHeaderSize(const FileHeader& header);
void EncodeFileHeader(uint8_t* dst, const FileHeader& header);
std::vector<uint8_t> BuildFileHeader(const FileHeader& header);
// The name ends at its NUL or at the end of the payload.
std::optional<FileHeader> ParseFileHeader(const uint8_t* payload, size_t length);

// kDownloadRequest
//   0  u32  expected file size
//   4  text "/" and the server name, NUL, three zero bytes
struct DownloadRequest {
  uint32_t expectedSize = 0;
  std::string name;  // without the leading "/"
};
std::vector<uint8_t> BuildDownloadRequest(const DownloadRequest& request);
// Never fails: missing fields read as 0 and "". The name ends at its NUL and at
// the payload's last byte at the latest; one leading "/" is dropped.
DownloadRequest ParseDownloadRequest(const uint8_t* payload, size_t length);

// Reads a NUL-terminated text from [data, data + size): up to the first NUL, or
// all of it when there is none.
std::string_view TextAt(const uint8_t* data, size_t size);

}  // namespace protocol
