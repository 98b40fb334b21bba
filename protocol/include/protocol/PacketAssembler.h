// Cutting a byte stream into packets, for both ends of a connection: complete
// packets found in the bytes handed in are passed on in place; only the
// unfinished tail is copied and kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "protocol/Packet.h"

namespace protocol {

class PacketAssembler {
 public:
  // Packets longer than `maxPacket` bytes, header included, are refused.
  explicit PacketAssembler(size_t maxPacket) : maxPacket_(maxPacket) {}

  enum class Status {
    kOk,        // everything consumed; an unfinished packet may be kept
    kStopped,   // the handler answered stop; the assembler may no longer exist
    kTooLarge,  // a header announced a packet longer than the limit
    kHeld,      // the handler answered hold: the rest is kept until Resume
  };
  // What a handler may answer instead of a truth value.
  enum class Verdict { kStop, kContinue, kHold };

  // Calls onPacket(const uint8_t* packet, size_t size) -> bool or Verdict for
  // every complete packet (header included) in order; false (kStop) stops at
  // once, and from then on neither the handler's caller nor this function
  // touches the assembler again; kHold keeps the bytes after the packet for
  // Resume.
  template <typename Handler>
  Status Feed(const uint8_t* data, size_t size, Handler&& onPacket);

  // Bytes of an unfinished packet kept from earlier calls (or held).
  size_t Buffered() const { return partial_.size(); }

  // Keeps bytes that arrive while the rest is held.
  void Keep(const uint8_t* data, size_t size) { partial_.insert(partial_.end(), data, data + size); }
  // Goes on with the held bytes, as Feed.
  template <typename Handler>
  Status Resume(Handler&& onPacket) {
    std::vector<uint8_t> held;
    held.swap(partial_);
    return Feed(held.data(), held.size(), onPacket);
  }

  // The payload length of the packet that made Feed answer kTooLarge.
  uint16_t RejectedLength() const { return rejected_; }

 private:
  bool Reject(const uint8_t* header) {
    rejected_ = PacketPayloadLength(header);
    return kPacketHeaderSize + rejected_ > maxPacket_;
  }

  template <typename Answer>
  static Verdict VerdictOf(Answer answer) {
    if constexpr (std::is_same_v<Answer, bool>) return answer ? Verdict::kContinue : Verdict::kStop;
    else return answer;
  }
  // After a handler's hold (only then: a stop may have freed the assembler).
  Status Hold(const uint8_t* rest, size_t size) {
    std::vector<uint8_t> kept(rest, rest + size);
    partial_.swap(kept);
    return Status::kHeld;
  }

  size_t maxPacket_;
  std::vector<uint8_t> partial_;
  uint16_t rejected_ = 0;
};

template <typename Handler>
PacketAssembler::Status PacketAssembler::Feed(const uint8_t* data, size_t size, Handler&& onPacket) {
  constexpr size_t kHeader = kPacketHeaderSize;
  if (!partial_.empty()) {
    if (partial_.size() < kHeader) {
      size_t take = std::min(kHeader - partial_.size(), size);
      partial_.insert(partial_.end(), data, data + take);
      data += take;
      size -= take;
      if (partial_.size() < kHeader) return Status::kOk;
    }
    if (Reject(partial_.data())) return Status::kTooLarge;
    const size_t total = kHeader + PacketPayloadLength(partial_.data());
    size_t take = std::min(total - partial_.size(), size);
    partial_.insert(partial_.end(), data, data + take);
    data += take;
    size -= take;
    if (partial_.size() < total) return Status::kOk;
    const Verdict verdict = VerdictOf(onPacket(static_cast<const uint8_t*>(partial_.data()), total));
    if (verdict == Verdict::kStop) return Status::kStopped;
    if (verdict == Verdict::kHold) return Hold(data, size);
    partial_.clear();
  }
  while (size >= kHeader) {
    if (Reject(data)) return Status::kTooLarge;
    const size_t total = kHeader + PacketPayloadLength(data);
    if (size < total) break;
    const Verdict verdict = VerdictOf(onPacket(data, total));
    if (verdict == Verdict::kStop) return Status::kStopped;
    if (verdict == Verdict::kHold) return Hold(data + total, size - total);
    data += total;
    size -= total;
  }
  if (size > 0) {
    partial_.assign(data, data + size);
    if (size >= kHeader && Reject(data)) return Status::kTooLarge;
  }
  return Status::kOk;
}

}  // namespace protocol
