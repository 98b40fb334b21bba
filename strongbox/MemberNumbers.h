// The member numbers of one server: unique among the members present, and within
// 16 bits, since 'q' and an action's owner name members by their low 16 bits.
// Fresh numbers are given first, from 120 up; once they are spent, the numbers of
// members who left are given again, those who left first first, so that a number
// comes back as late as possible. A cluster keeps the same rules in Redis.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_set>

namespace strongbox {

class MemberNumbers {
 public:
  static constexpr uint32_t kFirst = 120;
  static constexpr uint32_t kLast = 0xFFFF;

  // The next number; nothing when every number is in use.
  std::optional<uint32_t> Take();
  // The member left (or its login was refused): its number may come back.
  void Release(uint32_t number);
  size_t InUse() const { return inUse_.size(); }

 private:
  uint32_t next_ = kFirst;
  std::deque<uint32_t> released_;  // oldest first
  std::unordered_set<uint32_t> inUse_;
};

}  // namespace strongbox
