// One room's order as a server of a cluster receives it: events come from the
// room's channel as they are published, numbered by the room's sequence; what
// the server missed (it lost Redis for a while, or joined late) is read from the
// room's log. The feed hands events on strictly in sequence, once each, says
// which part of the log to read for a gap, and says when the gap is older than
// the log keeps (then the room's saved state is read again) or when the room's
// order started anew (Redis lost it: another epoch). No sockets: the cluster's
// transport feeds it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace strongbox {

// A message of a room's channel: "<epoch> <seq> <length>...\n", then the events
// back to back, numbered from <seq> on, one <length> (in bytes) each.
struct ChannelMessage {
  uint64_t epoch = 0;
  uint64_t seq = 0;  // the first event's
  std::vector<std::string_view> events;  // into the text parsed
};
// False when the text is not such a message (every length is checked against
// the bytes there); `out` is overwritten either way.
bool ParseChannelMessage(std::string_view text, ChannelMessage* out);

class RoomFeed {
 public:
  // More events than this waiting behind a gap: the state is read again instead.
  static constexpr size_t kMaxWaiting = 20000;

  // Hands events on from after `delivered` of `epoch`; `head` is the last one
  // the room is known to have. Messages offered before are looked at again.
  void Start(uint64_t epoch, uint64_t delivered, uint64_t head);
  // Holds what comes until the next Start (the room is being opened again).
  void Stop();
  bool Started() const { return started_; }

  uint64_t Epoch() const { return epoch_; }
  uint64_t Delivered() const { return delivered_; }

  // An event from the channel. True when it is the next one and nothing waits:
  // the caller applies it at once (it counts as handed on), without a copy.
  bool Offer(uint64_t epoch, uint64_t seq, std::string_view event);
  // Events read from the log for the range Gap() named, oldest first.
  void OfferLog(uint64_t from, const std::vector<std::pair<uint64_t, std::string>>& entries);

  // The next event in order, if it is there: its sequence number and bytes.
  std::optional<std::pair<uint64_t, std::string>> Next();

  // The range of the log to read, when events are missing before those waiting
  // (or before the head).
  std::optional<std::pair<uint64_t, uint64_t>> Gap() const;
  // Every event up to the head has been handed on.
  bool CaughtUp() const { return started_ && delivered_ >= head_ && !tooOld_ && !otherEpoch_; }
  // What is missing is no longer in the log.
  bool TooOld() const { return tooOld_; }
  // A message of another epoch came: Redis lost the room's order.
  bool OtherEpoch() const { return otherEpoch_; }

 private:
  struct Early {
    uint64_t epoch, seq;
    std::string event;
  };

  bool started_ = false;
  uint64_t epoch_ = 0;
  uint64_t delivered_ = 0;
  uint64_t head_ = 0;
  bool tooOld_ = false;
  bool otherEpoch_ = false;
  std::map<uint64_t, std::string> waiting_;  // after a gap, by sequence
  std::vector<Early> early_;                 // offered while stopped
};

}  // namespace strongbox
