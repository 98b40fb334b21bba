// Packets of the room server: type codes, limits, the receive-side assembler and
// builders for the packets the server makes itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/Wire.h"

namespace strongbox {

// Largest packet accepted from a peer, header included.
inline constexpr size_t kMaxPacket = 64000;

namespace packet {
inline constexpr uint8_t kDownload = 0x4D;      // 'M'
inline constexpr uint8_t kJoin = 0x64;          // 'd'
inline constexpr uint8_t kMemberLeft = 0x65;
inline constexpr uint8_t kWelcome = 0x6A;
inline constexpr uint8_t kAction = 0x6F;        // 'o'
inline constexpr uint8_t kToMember = 0x71;      // 'q'
inline constexpr uint8_t kLink = 0x77;          // 'w'
inline constexpr uint8_t kUploadStart = 0x7B;   // '{'
inline constexpr uint8_t kUploadData = 0x7C;    // '|'
inline constexpr uint8_t kUploadEnd = 0x7D;     // '}'
inline constexpr uint8_t kRoomText = 0x84;
inline constexpr uint8_t kBaseUrl = 0xA0;
inline constexpr uint8_t kFileWithdrawn = 0xAA;
inline constexpr uint8_t kFileAnnounced = 0xAB;
}  // namespace packet

// Action codes the server looks at.
inline constexpr uint16_t kActionPageTurn = 7;
inline constexpr uint16_t kActionCloseDocument = 8;
inline constexpr uint16_t kActionNewDocument = 10;

// Cuts a byte stream into packets. Complete packets found in the bytes handed in
// are passed on in place; only the unfinished tail is copied and kept.
class PacketAssembler {
 public:
  enum class Status {
    kOk,        // everything consumed; an unfinished packet may be kept
    kStopped,   // the handler answered stop; the assembler may no longer exist
    kTooLarge,  // a header announced more than kMaxPacket bytes
  };

  // Calls onPacket(const uint8_t* packet, size_t size) -> bool for every complete
  // packet (header included) in order; false stops at once, and from then on
  // neither the handler's caller nor this function touches the assembler again.
  template <typename Handler>
  Status Feed(const uint8_t* data, size_t size, Handler&& onPacket);

  // Bytes of an unfinished packet kept from earlier calls.
  size_t Buffered() const { return partial_.size(); }

  // The payload length of the packet that made Feed answer kTooLarge.
  uint16_t RejectedLength() const { return rejected_; }

 private:
  bool Reject(const uint8_t* header) {
    rejected_ = platform::PacketPayloadLength(header);
    return platform::kPacketHeaderSize + rejected_ > kMaxPacket;
  }

  std::vector<uint8_t> partial_;
  uint16_t rejected_ = 0;
};

template <typename Handler>
PacketAssembler::Status PacketAssembler::Feed(const uint8_t* data, size_t size, Handler&& onPacket) {
  constexpr size_t kHeader = platform::kPacketHeaderSize;
  if (!partial_.empty()) {
    if (partial_.size() < kHeader) {
      size_t take = std::min(kHeader - partial_.size(), size);
      partial_.insert(partial_.end(), data, data + take);
      data += take;
      size -= take;
      if (partial_.size() < kHeader) return Status::kOk;
    }
    if (Reject(partial_.data())) return Status::kTooLarge;
    const size_t total = kHeader + platform::PacketPayloadLength(partial_.data());
    size_t take = std::min(total - partial_.size(), size);
    partial_.insert(partial_.end(), data, data + take);
    data += take;
    size -= take;
    if (partial_.size() < total) return Status::kOk;
    if (!onPacket(static_cast<const uint8_t*>(partial_.data()), total)) return Status::kStopped;
    partial_.clear();
  }
  while (size >= kHeader) {
    if (Reject(data)) return Status::kTooLarge;
    const size_t total = kHeader + platform::PacketPayloadLength(data);
    if (size < total) break;
    if (!onPacket(data, total)) return Status::kStopped;
    data += total;
    size -= total;
  }
  if (size > 0) {
    partial_.assign(data, data + size);
    if (size >= kHeader && Reject(data)) return Status::kTooLarge;
  }
  return Status::kOk;
}

// A packet under construction: header first, the length is filled in by Finish().
class PacketBuilder {
 public:
  explicit PacketBuilder(uint8_t type, size_t reserve = 64);
  PacketBuilder& U16(uint16_t value);
  PacketBuilder& U32(uint32_t value);
  PacketBuilder& Bytes(const void* data, size_t size);
  PacketBuilder& Zeros(size_t count);
  // Text without its terminator.
  PacketBuilder& Text(std::string_view text) { return Bytes(text.data(), text.size()); }
  // The whole packet; the payload must fit in 16 bits.
  const std::vector<uint8_t>& Finish();

 private:
  std::vector<uint8_t> bytes_;
};

// Reads a NUL-terminated text from [data, data + size): up to the first NUL, or
// all of it when there is none.
std::string_view TextAt(const uint8_t* data, size_t size);

}  // namespace strongbox
