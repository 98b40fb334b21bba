// A server on its own: every event is applied the moment it happens, and member
// numbers are this server's.
#pragma once

#include "strongbox/Cluster.h"
#include "strongbox/MemberNumbers.h"

namespace strongbox {

class RoomServer;

class LocalCluster final : public Cluster {
 public:
  explicit LocalCluster(RoomServer& server) : server_(server) {}

  uint64_t NodeId() const override { return 0; }
  uint32_t NumberAtLogin() override { return numbers_.Take().value_or(0); }
  void ReturnNumber(uint32_t number) override { numbers_.Release(number); }
  void OpenRoom(Room&) override {}
  void CloseRoom(Room&) override {}
  void Publish(Room& room, const RoomEvent& event) override;
  void Admit(Room& room, const Admission& admission) override;
  void Leave(Room& room, uint32_t member) override;

 private:
  RoomServer& server_;
  MemberNumbers numbers_;
};

}  // namespace strongbox
