// How the rooms of this server meet the same rooms on the other servers of a
// cluster: every room has one order of events, which every server applies in
// the same way (RoomServer::Apply), and member numbers are the cluster's. The
// room logic calls this interface and knows nothing of the transport: a single
// server applies each event at once (LocalCluster), a cluster puts it in the
// room's order in Redis first (RedisCluster), and the tests use one in memory.
#pragma once

#include <cstdint>

namespace strongbox {

class Room;
struct RoomEvent;

// A connection asks to become a member of a room.
struct Admission {
  uint64_t ticket = 0;  // the server's, to find the connection when the answer comes
  uint32_t number = 0;  // given at the login (NumberAtLogin); 0: the cluster gives one
  uint16_t flags = 0;   // protocol::MemberFlags
  uint64_t linkDigest = 0;
};

class Cluster {
 public:
  virtual ~Cluster() = default;

  // This server in the room events (RoomEvent::node); 0 on a single server.
  virtual uint64_t NodeId() const = 0;

  // A member number for a login as it arrives, for a server that gives numbers
  // before it looks at the login (a refused login has one too); 0 when numbers
  // come with the admission. ReturnNumber gives back one that was not used.
  virtual uint32_t NumberAtLogin() = 0;
  virtual void ReturnNumber(uint32_t number) = 0;

  // The server starts or stops serving the room. CloseRoom comes before the room
  // is freed and after the leaves of its members.
  virtual void OpenRoom(Room& room) = 0;
  virtual void CloseRoom(Room& room) = 0;

  // Puts a relay, a 'q' or a stored upload in the room's order; every server of
  // the room then applies it. The event's node and serial are the cluster's.
  virtual void Publish(Room& room, const RoomEvent& event) = 0;

  // Asks for the admission of a joining connection: answered with a join event
  // (in the room's order, with this server's node and the ticket), or with
  // RoomServer::RefuseAdmission. Either may come before this returns.
  virtual void Admit(Room& room, const Admission& admission) = 0;

  // A member of this server left the room; its leave event follows in the room's
  // order.
  virtual void Leave(Room& room, uint32_t member) = 0;
};

}  // namespace strongbox
