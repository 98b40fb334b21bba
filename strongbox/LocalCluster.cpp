/*
 * Runs room membership inside this one server: published events and admissions go straight to the
 * RoomServer's Apply, and member numbers come back to numbers_ on leave.
 */
#include "strongbox/LocalCluster.h"

#include "protocol/Session.h"
#include "strongbox/RoomEvent.h"
#include "strongbox/RoomServer.h"

namespace strongbox {

void LocalCluster::Publish(Room& room, const RoomEvent& event) { server_.Apply(room, event); }

void LocalCluster::Admit(Room& room, const Admission& admission) {
  // Every number is in use: as full as a room can be.
  if (admission.number == 0) {
    server_.RefuseAdmission(admission.ticket, protocol::kRefusedRoomFull);
    return;
  }
  RoomEvent join;
  join.kind = RoomEvent::Kind::kJoin;
  join.serial = admission.ticket;
  join.member = admission.number;
  join.flags = admission.flags;
  join.linkDigest = admission.linkDigest;
  server_.Apply(room, join);
}

void LocalCluster::Leave(Room& room, uint32_t member) {
  RoomEvent leave;
  leave.kind = RoomEvent::Kind::kLeave;
  leave.member = member;
  server_.Apply(room, leave);
  // The number goes back to numbers_ only after the leave event has been applied.
  numbers_.Release(member);
}

}  // namespace strongbox
