// Packet bodies as the clients of the room server send them, for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coding/LittleEndian.h"
#include "protocol/Packet.h"

namespace strongbox::test {

using Bytes = std::vector<uint8_t>;

// Little-endian body builder.
class Body {
 public:
  Body& U16(uint16_t v) {
    uint8_t b[2];
    coding::EncodeU16(b, v);
    bytes_.insert(bytes_.end(), b, b + 2);
    return *this;
  }
  Body& U32(uint32_t v) {
    uint8_t b[4];
    coding::EncodeU32(b, v);
    bytes_.insert(bytes_.end(), b, b + 4);
    return *this;
  }
  Body& Text(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  Body& Raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Body& Zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  Body& PadTo(size_t size) {
    bytes_.resize(size, 0);
    return *this;
  }
  operator Bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

inline Bytes Wrap(uint8_t type, const Bytes& body) {
  Bytes packet(4);
  protocol::EncodePacketHeader(packet.data(), type, static_cast<uint16_t>(body.size()));
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

// The login request of the document window; the account line is a join token
// where the server wants one.
inline Bytes JoinBody(uint16_t room, const std::string& account = "580") {
  return Body().U32(2222).U16(room).U16(0).Text(account + "\n127.0.0.1\t3.06").Zeros(4);
}
// The transfer greeting; with the member's link key when it is not 0.
inline Bytes LinkBody(uint16_t room, uint32_t member, uint64_t key = 0) {
  Body body;
  body.U16(room).U16(0).U32(member);
  if (key != 0) body.U32(static_cast<uint32_t>(key)).U32(static_cast<uint32_t>(key >> 32));
  return body;
}
// The link key of a welcome's body.
inline uint64_t LinkKeyOf(const Bytes& welcome) {
  if (welcome.size() < 52) return 0;
  return coding::DecodeU32(welcome.data() + 44) | static_cast<uint64_t>(coding::DecodeU32(welcome.data() + 48)) << 32;
}
inline Bytes ActionBody(uint16_t code, uint16_t view, uint16_t owner, const Bytes& payload = {}) {
  return Body().U16(code).U16(view).U16(owner).U16(static_cast<uint16_t>(payload.size())).Raw(payload);
}
inline Bytes UploadBody(uint32_t owner, uint32_t view, uint32_t size, const std::string& name) {
  return Body().U32(owner).U32(view).U32(size).Text(name).Zeros(4);
}
inline Bytes AnnounceBody(const std::string& name, uint32_t owner, uint32_t view, uint32_t size,
                          const std::string& serverName) {
  return Body().Text(name).PadTo(24).U32(owner).U32(view).U32(size).Text(serverName).Zeros(4);
}
// The raw download request: expected size, "/" and the name, NUL and filler.
inline Bytes DownloadBody(uint32_t size, const std::string& path) { return Body().U32(size).Text(path).Zeros(4); }

inline std::string TextAt(const Bytes& body, size_t offset) {
  if (offset >= body.size()) return {};
  std::string text(body.begin() + static_cast<long>(offset), body.end());
  return text.substr(0, text.find('\0'));
}

}  // namespace strongbox::test
