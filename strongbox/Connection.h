// One accepted connection as the room logic sees it: its place in the server
// (pending, joining, member, linked), its member number, its send queue and its
// upload.
// The transport (a socket, or a recorder in tests) derives from it.
#pragma once

#include <cstdint>
#include <string>

#include "strongbox/Packets.h"
#include "strongbox/SendQueue.h"

namespace strongbox {

class Room;
class RoomServer;

class Connection {
 public:
  enum class Role { kPending, kMember, kSecondary };

  explicit Connection(RoomServer& server) : server_(server) {}
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Appends a whole packet to the send queue (dropped when it does not fit) and
  // has the server write it out when the current event has been handled.
  bool Queue(const uint8_t* data, size_t size);
  bool Queue(const std::vector<uint8_t>& packet) { return Queue(packet.data(), packet.size()); }

  Role role() const { return role_; }
  Room* room() const { return room_; }
  uint32_t memberNumber() const { return memberNumber_; }
  // protocol::MemberFlags: 0 in a room without join tokens.
  uint16_t memberFlags() const { return memberFlags_; }
  // The key a transfer greeting must carry to link to this member (0: none yet).
  uint64_t linkKey() const { return linkKey_; }
  // False once the server processes nothing more from this connection.
  bool processing() const { return processing_; }
  // Whether the transport should read from it now: not while its login waits for
  // the cluster's answer (what arrives after the login waits unread).
  bool reading() const { return processing_ && !held_; }
  SendQueue& sendQueue() { return sendQueue_; }

  // Transport side.
  // Writes as much of the send queue as the peer takes now. Never calls back into
  // the server.
  virtual void Flush() = 0;
  // Gives the descriptor to a new owner (a download); -1 when there is none.
  virtual int DetachTransport() = 0;
  // Closes the transport and frees this object, at once or, while a notification
  // of it is running, when that notification returns.
  virtual void Release() = 0;
  // The connection became a member: from now on the transport finds a peer that
  // vanished without closing (TCP keep-alive).
  virtual void KeepAlive() {}
  // reading() became true again.
  virtual void ResumeReading() {}

 private:
  friend class RoomServer;

  RoomServer& server_;
  Role role_ = Role::kPending;
  Room* room_ = nullptr;
  uint32_t memberNumber_ = 0;
  uint16_t memberFlags_ = 0;
  uint64_t linkKey_ = 0;
  uint64_t linkDigest_ = 0;
  // While the login waits for the cluster: its admission ticket and room.
  uint64_t ticket_ = 0;
  uint16_t joiningRoom_ = 0;
  bool held_ = false;       // the bytes after the login wait in the assembler
  bool counted_ = true;     // still in the live connection count
  bool processing_ = true;  // false: processed no further
  bool dirty_ = false;      // waiting in the server's flush list
  bool released_ = false;
  uint32_t acceptedAt_ = 0;  // tick count of the accept, for the join time-out
  PacketAssembler assembler_;
  SendQueue sendQueue_;

  // The upload running on this connection: never more bytes than declared.
  int uploadFd_ = -1;
  uint64_t uploadRecord_ = 0;
  uint32_t uploadDeclared_ = 0;
  uint64_t uploadWritten_ = 0;
};

}  // namespace strongbox
