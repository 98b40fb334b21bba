/*
 * Parses a room's channel messages and keeps one room's events in sequence. ParseChannelMessage
 * splits a message into views of its events, and the transport passes each one to Offer. Offer
 * either hands the next event straight back (it returns true) or parks it in waiting_. OfferLog
 * fills gaps from the log, Next drains waiting_ in order, and Gap names what is still missing.
 * Offers made while stopped are kept in early_ and sorted into waiting_ by the next Start.
 */
#include "strongbox/RoomFeed.h"

#include <charconv>

#include "strongbox/RoomEvent.h"

namespace strongbox {

namespace {

// A decimal number that is all of `text`.
bool ParseNumber(std::string_view text, uint64_t* value) {
  // std::from_chars takes no sign and no leading space, and it reports a value too large for 64
  // bits as an error; the check on `end` refuses trailing bytes, so "12x" fails.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool ParseChannelMessage(std::string_view text, ChannelMessage* out) {
  out->events.clear();
  const size_t lineEnd = text.find('\n');
  if (lineEnd == std::string_view::npos) return false;
  std::string_view line = text.substr(0, lineEnd), body = text.substr(lineEnd + 1);
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  const std::optional<uint64_t> epoch = ParseHexId(line.substr(0, first));
  // A first sequence number of 0 is refused: Offer drops anything at or below Delivered(), and 0
  // is never above it.
  if (!epoch || !ParseNumber(line.substr(first + 1, second - first - 1), &out->seq) || out->seq == 0) return false;
  out->epoch = *epoch;
  line.remove_prefix(second + 1);
  // A message with no lengths is refused, and so is one with a trailing space, which would leave
  // an empty last field.
  if (line.empty() || line.back() == ' ') return false;
  // No length is 0: there are never more events than bytes.
  for (;;) {
    const size_t end = line.find(' ');
    uint64_t length = 0;
    // Each length cuts that many bytes off the body: lengths "5 3" over the body "abcdefgh" give
    // "abcde" and "fgh" and leave the body empty. A length past what remains refuses the whole
    // message.
    if (!ParseNumber(line.substr(0, end), &length) || length == 0 || length > body.size()) return false;
    out->events.push_back(body.substr(0, length));
    body.remove_prefix(length);
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
  }
  // The last event's number too is one.
  return body.empty() && out->seq + (out->events.size() - 1) >= out->seq;
}

void RoomFeed::Start(uint64_t epoch, uint64_t delivered, uint64_t head) {
  // Events parked under another epoch belong to an order that no longer holds, so they are
  // dropped.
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
  // The head covers the newest parked event. Even the next event in order waits here until Next()
  // is called.
  if (!waiting_.empty() && waiting_.rbegin()->first > head_) head_ = waiting_.rbegin()->first;
}

void RoomFeed::Stop() { started_ = false; }

bool RoomFeed::Offer(uint64_t epoch, uint64_t seq, std::string_view event) {
  if (!started_) {
    // While stopped, at most kMaxWaiting offers are kept; later ones are dropped without marking
    // the feed too old.
    if (early_.size() < kMaxWaiting) early_.push_back({epoch, seq, std::string(event)});
    return false;
  }
  if (epoch != epoch_) {
    otherEpoch_ = true;
    return false;
  }
  if (seq <= delivered_) return false;  // had it
  if (seq > head_) head_ = seq;
  // Only the fast path returns true. Once anything is parked, or another epoch was seen, the event
  // is parked too, so that order holds.
  if (seq == delivered_ + 1 && waiting_.empty() && !otherEpoch_) {
    delivered_ = seq;
    return true;
  }
  if (waiting_.size() >= kMaxWaiting) {
    tooOld_ = true;
    return false;
  }
  // std::map::emplace keeps the first copy when the number is already parked, so a duplicate
  // changes nothing.
  waiting_.emplace(seq, std::string(event));
  return false;
}

void RoomFeed::OfferLog(uint64_t from, const std::vector<std::pair<uint64_t, std::string>>& entries) {
  // Only an answer that starts right after Delivered() fits; the reply to a range asked before
  // later deliveries is ignored.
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
  // With Delivered() 5 and events 9 and 10 parked, the gap is 6 to 8; with nothing parked and the
  // head at 12, it is 6 to 12.
  const uint64_t last = waiting_.empty() ? head_ : waiting_.begin()->first - 1;
  if (last <= delivered_) return std::nullopt;
  return std::make_pair(delivered_ + 1, last);
}

}  // namespace strongbox
