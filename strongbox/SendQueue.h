// Outgoing bytes of one connection: whole packets are appended, the socket takes
// what it can from the front. Bounded: a packet that does not fit is dropped whole,
// so a peer that stops reading costs at most the limit and never sees half a packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace strongbox {

class SendQueue {
 public:
  static constexpr size_t kLimit = 64000;

  explicit SendQueue(size_t limit = kLimit) : limit_(limit) {}

  // Appends the packet, or drops it (false) when the unsent bytes and it would
  // exceed the limit.
  bool Append(const uint8_t* data, size_t size);

  // Free room for further packets.
  size_t Room() const { return limit_ - PendingSize(); }

  const uint8_t* Pending() const { return buffer_.get() + sent_; }
  size_t PendingSize() const { return queued_ - sent_; }
  bool Empty() const { return queued_ == sent_; }

  // The socket took `count` bytes from the front.
  void Consume(size_t count);

  // Forgets everything queued.
  void Clear() { sent_ = queued_ = 0; }

 private:
  // The buffer grows on demand up to the limit and is then reused.
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t sent_ = 0;
  size_t queued_ = 0;
  size_t limit_;
};

}  // namespace strongbox
