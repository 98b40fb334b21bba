/*
 * Keeps the unsent bytes between sent_ and queued_ in one buffer. Append writes at queued_ and
 * Consume advances sent_.
 */
#include "strongbox/SendQueue.h"

#include <algorithm>
#include <cstring>

namespace strongbox {

bool SendQueue::Append(const uint8_t* data, size_t size) {
  if (size > Room()) return false;
  if (size == 0) return true;
  if (queued_ + size > capacity_) {
    const size_t pending = PendingSize();
    if (pending + size > capacity_) {
      size_t grown = std::max<size_t>(capacity_ * 2, 4096);
      // Room() already capped pending plus size at limit_, so the clamp still fits them. For
      // example, a first append of 100 bytes gets 4096.
      grown = std::min(std::max(grown, pending + size), limit_);
      std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]);
      if (pending) std::memcpy(bigger.get(), buffer_.get() + sent_, pending);
      buffer_ = std::move(bigger);
      capacity_ = grown;
    } else if (pending) {
      std::memmove(buffer_.get(), buffer_.get() + sent_, pending);
    }
    sent_ = 0;
    queued_ = pending;
  }
  std::memcpy(buffer_.get() + queued_, data, size);
  queued_ += size;
  return true;
}

void SendQueue::Consume(size_t count) {
  sent_ += std::min(count, PendingSize());
  // Rewinding when drained lets later appends start at the front without moving bytes.
  if (sent_ == queued_) sent_ = queued_ = 0;
}

}  // namespace strongbox
