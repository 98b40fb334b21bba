#include "strongbox/MemberNumbers.h"

namespace strongbox {

std::optional<uint32_t> MemberNumbers::Take() {
  while (next_ <= kLast) {
    const uint32_t number = next_++;
    if (inUse_.insert(number).second) return number;
  }
  while (!released_.empty()) {
    const uint32_t number = released_.front();
    released_.pop_front();
    if (inUse_.insert(number).second) return number;
  }
  return std::nullopt;
}

void MemberNumbers::Release(uint32_t number) {
  if (inUse_.erase(number) == 0) return;
  // Before the fresh numbers are spent nothing is taken from this list, so it
  // only holds numbers that were in use: at most one entry per number.
  released_.push_back(number);
}

}  // namespace strongbox
