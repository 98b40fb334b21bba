#include "strongbox/RoomFeed.h"

#include <charconv>

#include "strongbox/RoomEvent.h"

namespace strongbox {

std::optional<ChannelMessage> ParseChannelMessage(std::string_view text) {
  const size_t first = text.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = text.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  ChannelMessage message;
  const std::optional<uint64_t> epoch = ParseHexId(text.substr(0, first));
  const std::string_view seq = text.substr(first + 1, second - first - 1);
  const auto [end, error] = std::from_chars(seq.data(), seq.data() + seq.size(), message.seq);
  if (!epoch || seq.empty() || error != std::errc() || end != seq.data() + seq.size() || message.seq == 0)
    return std::nullopt;
  message.epoch = *epoch;
  message.event = text.substr(second + 1);
  return message;
}

void RoomFeed::Start(uint64_t epoch, uint64_t delivered, uint64_t head) {
  if (epoch != epoch_) waiting_.clear();
  started_ = true;
  epoch_ = epoch;
  delivered_ = delivered;
  head_ = head;
  tooOld_ = otherEpoch_ = false;
  waiting_.erase(waiting_.begin(), waiting_.upper_bound(delivered_));
  std::vector<Early> early;
  early.swap(early_);
  // Kept in order of sequence for Next().
  for (const Early& e : early)
    if (e.epoch == epoch_ && e.seq > delivered_) waiting_.emplace(e.seq, e.event);
    else if (e.epoch != epoch_) otherEpoch_ = true;
  if (!waiting_.empty() && waiting_.rbegin()->first > head_) head_ = waiting_.rbegin()->first;
}

void RoomFeed::Stop() { started_ = false; }

bool RoomFeed::Offer(uint64_t epoch, uint64_t seq, std::string_view event) {
  if (!started_) {
    if (early_.size() < kMaxWaiting) early_.push_back({epoch, seq, std::string(event)});
    return false;
  }
  if (epoch != epoch_) {
    otherEpoch_ = true;
    return false;
  }
  if (seq <= delivered_) return false;  // had it
  if (seq > head_) head_ = seq;
  if (seq == delivered_ + 1 && waiting_.empty() && !otherEpoch_) {
    delivered_ = seq;
    return true;
  }
  if (waiting_.size() >= kMaxWaiting) {
    tooOld_ = true;
    return false;
  }
  waiting_.emplace(seq, std::string(event));
  return false;
}

void RoomFeed::OfferLog(uint64_t from, const std::vector<std::pair<uint64_t, std::string>>& entries) {
  if (!started_ || from != delivered_ + 1) return;  // an answer to an earlier question
  // The log no longer has the first event asked for.
  if (entries.empty() || entries.front().first > from) {
    tooOld_ = true;
    return;
  }
  for (const auto& [seq, event] : entries) {
    if (seq <= delivered_) continue;
    waiting_.emplace(seq, event);
    if (seq > head_) head_ = seq;
  }
}

std::optional<std::pair<uint64_t, std::string>> RoomFeed::Next() {
  if (!started_ || otherEpoch_ || waiting_.empty() || waiting_.begin()->first != delivered_ + 1) return std::nullopt;
  auto first = waiting_.begin();
  std::pair<uint64_t, std::string> next(first->first, std::move(first->second));
  waiting_.erase(first);
  delivered_ = next.first;
  return next;
}

std::optional<std::pair<uint64_t, uint64_t>> RoomFeed::Gap() const {
  if (!started_ || tooOld_ || otherEpoch_) return std::nullopt;
  const uint64_t last = waiting_.empty() ? head_ : waiting_.begin()->first - 1;
  if (last <= delivered_) return std::nullopt;
  return std::make_pair(delivered_ + 1, last);
}

}  // namespace strongbox
