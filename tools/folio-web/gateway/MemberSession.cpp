/*
 * Login builds the login packet and moves the session to await the reply. Receive feeds the bytes
 * to the assembler, which calls OnPacket once per whole packet. The first packet must be a login
 * reply with a nonzero user id, or the session is refused. After that, each packet goes to
 * events.packet with a greeting flag from IsGreeting, which follows the packets that come right
 * after the welcome. RecentPackets is a FIFO of packet copies, bounded in count and in bytes.
 */
#include "gateway/MemberSession.h"

#include "protocol/Action.h"
#include "protocol/Packet.h"

namespace gateway {

bool IsValidJoinText(const std::string& text) {
  return text.size() <= kMaxJoinText && protocol::IsValidAccountLine(text);
}

MemberSession::MemberSession(uint16_t room, std::string account, std::string serverText)
    : room_(room),
      account_(account.empty() ? protocol::kDefaultAccountLine : std::move(account)),
      serverText_(std::move(serverText)),
      assembler_(protocol::kMaxPacket) {}

std::vector<uint8_t> MemberSession::Login() {
  const std::vector<uint8_t> payload = protocol::BuildLoginRequest(account_, serverText_, room_);
  std::vector<uint8_t> packet(protocol::kPacketHeaderSize + payload.size());
  // The header carries the login type and payload length; the payload is copied in right after it.
  protocol::EncodePacketHeader(packet.data(), protocol::kLogin, static_cast<uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), packet.begin() + protocol::kPacketHeaderSize);
  state_ = State::kAwaitingReply;
  return packet;
}

bool MemberSession::Receive(const uint8_t* data, size_t size, const Events& events) {
  // Once refused or broken, the session ignores further bytes and keeps asking for the close.
  if (state_ == State::kRefused || state_ == State::kBroken) return false;
  const auto status = assembler_.Feed(data, size, [&](const uint8_t* packet, size_t length) {
    return OnPacket(packet, length, events);
  });
  if (status == protocol::PacketAssembler::Status::kOk) return true;
  // The state changes here only for kTooLarge; a refusal is recorded by OnPacket itself.
  if (status == protocol::PacketAssembler::Status::kTooLarge) state_ = State::kBroken;
  return false;
}

bool MemberSession::OnPacket(const uint8_t* packet, size_t size, const Events& events) {
  const uint8_t type = protocol::PacketTypeOf(packet);
  if (state_ == State::kAwaitingReply) {
    const auto reply = type == protocol::kLoginReply
                           ? protocol::ParseLoginReply(packet + protocol::kPacketHeaderSize,
                                                       size - protocol::kPacketHeaderSize)
                           : std::nullopt;
    // A user id of 0 counts as a refusal. The reason is the reply's own when it parsed, and 0 when
    // the packet was something else.
    if (!reply || reply->userId == 0) {
      state_ = State::kRefused;
      if (events.refused) events.refused(reply ? reply->reason : 0);
      return false;
    }
    reply_ = *reply;
    state_ = State::kAdmitted;
    // Arms IsGreeting for the packets that follow the welcome.
    greeting_ = true;
    if (events.admitted) events.admitted(reply_);
    return true;
  }
  // In kConnecting, before Login, no packet is accepted.
  if (state_ != State::kAdmitted) return false;
  const bool greeting = IsGreeting(packet, size);
  if (events.packet) events.packet(packet, size, greeting);
  return true;
}

bool MemberSession::IsGreeting(const uint8_t* packet, size_t size) {
  if (!greeting_) return false;
  const uint8_t type = protocol::PacketTypeOf(packet);
  // For example, the sequence base URL, two announcements, new-document action, page turn is
  // marked greeting throughout, and the page turn ends it.
  if (type == protocol::kBaseUrl || type == protocol::kAnnouncement) {
    // The base URL comes first, then the announcements; never after a saved action.
    if (!sawSavedState_ && !sawSavedPage_) return true;
  } else if (type == protocol::kAction) {
    const auto header = protocol::ParseActionHeader(packet + protocol::kPacketHeaderSize,
                                                    size - protocol::kPacketHeaderSize);
    if (header && header->code == protocol::kActionNewDocument && !sawSavedState_ && !sawSavedPage_) {
      sawSavedState_ = true;
      return true;
    }
    // A saved page turn counts as greeting even without a new-document action before it.
    if (header && header->code == protocol::kActionPageTurn && !sawSavedPage_) {
      sawSavedPage_ = true;
      greeting_ = false;  // the saved page turn is the greeting's last packet
      return true;
    }
  }
  // Any other packet ends the greeting for the rest of the session.
  greeting_ = false;
  return false;
}

void RecentPackets::Add(const uint8_t* packet, size_t size) {
  // A packet larger than maxBytes_ cannot be kept; the packets before it are dropped too, so Take
  // never returns older packets without it.
  if (size > maxBytes_) {
    packets_.clear();
    bytes_ = 0;
    return;
  }
  packets_.emplace_back(packet, packet + size);
  bytes_ += size;
  // For example, with maxPackets 3 and maxBytes 100, holding 40 and 40 bytes and adding 30 makes
  // 110, so the oldest 40 goes, leaving 70.
  while (packets_.size() > maxPackets_ || bytes_ > maxBytes_) {
    bytes_ -= packets_.front().size();
    packets_.pop_front();
  }
}

std::vector<std::vector<uint8_t>> RecentPackets::Take() {
  std::vector<std::vector<uint8_t>> out(std::make_move_iterator(packets_.begin()),
                                        std::make_move_iterator(packets_.end()));
  // Moved-from elements are removed so that Count and Bytes are both zero again.
  packets_.clear();
  bytes_ = 0;
  return out;
}

}  // namespace gateway
