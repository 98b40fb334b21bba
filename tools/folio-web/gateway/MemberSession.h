// MemberSession: the session protocol of one browser's member of a room, without
// the socket: the login the window sends (its account line is the browser's join
// token, or the default), the reply that admits or refuses it, and the packets
// that follow, cut out of the byte stream.
//
// After the welcome the server first tells a new member what the room already
// has: the base URL, one announcement per document, and the saved new-document
// and page-turn actions. Those packets are marked as the member's greeting: the
// room's model has them already when the member is not the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "protocol/PacketAssembler.h"
#include "protocol/Session.h"

namespace gateway {

class MemberSession {
 public:
  enum class State { kConnecting, kAwaitingReply, kAdmitted, kRefused, kBroken };

  struct Events {
    std::function<void(const protocol::LoginReply&)> admitted;
    // Reason 0: the server closed or answered with something else than a welcome.
    std::function<void(uint16_t reason)> refused;
    // A whole packet of the room (header included) after the welcome.
    std::function<void(const uint8_t* packet, size_t size, bool greeting)> packet;
  };

  // `account`: the join token; empty for the default account line. REQUIRES:
  // IsValidJoinText(account) or empty.
  MemberSession(uint16_t room, std::string account, std::string serverText);

  // The login packet (header included), to send once connected; the session then
  // awaits the reply.
  std::vector<uint8_t> Login();
  // Bytes from the server. False when the connection is to be closed: refused,
  // a packet too long, or anything before the welcome that is no reply.
  bool Receive(const uint8_t* data, size_t size, const Events& events);

  State GetState() const { return state_; }
  uint16_t Room() const { return room_; }
  uint32_t Member() const { return reply_.userId; }
  uint16_t Flags() const { return reply_.flags; }

 private:
  bool OnPacket(const uint8_t* packet, size_t size, const Events& events);
  bool IsGreeting(const uint8_t* packet, size_t size);

  uint16_t room_;
  std::string account_;
  std::string serverText_;
  State state_ = State::kConnecting;
  protocol::LoginReply reply_;
  protocol::PacketAssembler assembler_;
  bool greeting_ = false;
  bool sawSavedState_ = false;
  bool sawSavedPage_ = false;
};

// True for a text a browser may give as its join token: what the account line
// may be (printable ASCII), at most kMaxJoinText bytes.
inline constexpr size_t kMaxJoinText = 4096;
bool IsValidJoinText(const std::string& text);

// The last packets of a session that does not feed its room, kept so that they
// can be replayed when it does. Bounded in count and bytes; the oldest go first.
class RecentPackets {
 public:
  RecentPackets(size_t maxPackets, size_t maxBytes) : maxPackets_(maxPackets), maxBytes_(maxBytes) {}
  void Add(const uint8_t* packet, size_t size);
  std::vector<std::vector<uint8_t>> Take();
  size_t Count() const { return packets_.size(); }
  size_t Bytes() const { return bytes_; }

 private:
  size_t maxPackets_;
  size_t maxBytes_;
  std::deque<std::vector<uint8_t>> packets_;
  size_t bytes_ = 0;
};

}  // namespace gateway
