// Several RoomServers whose rooms are one, in memory: the bus keeps one order of
// the rooms' events (encoded and decoded as they would travel), gives member
// numbers and admits up to a room's capacity across the servers, and can take a
// server away as if it died (its members leave, as the cluster's heartbeat
// makes them). Nothing moves until Deliver(), so a test can let several servers
// act before anybody hears of it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/Session.h"
#include "strongbox/Cluster.h"
#include "strongbox/MemberNumbers.h"
#include "strongbox/Room.h"
#include "strongbox/RoomEvent.h"
#include "strongbox/RoomServer.h"

namespace strongbox::test {

class FakeBus {
 public:
  // Makes `server` one of the bus's servers; before it has rooms.
  void Attach(RoomServer& server) {
    auto port = std::make_unique<Port>(*this, server, ports_.size() + 1);
    ports_.push_back(port.get());
    server.UseCluster(std::move(port));
  }

  // Hands every event so far to every live server of its room, in order, and
  // has the servers write out what that queued.
  void Deliver() {
    while (!order_.empty()) {
      const Entry entry = std::move(order_.front());
      order_.pop_front();
      DecodedEvent decoded;
      ASSERT_TRUE(DecodeRoomEvent(entry.bytes, &decoded)) << entry.bytes;
      for (Port* port : ports_) {
        if (!port->alive) continue;
        auto room = port->rooms.find(entry.room);
        if (room != port->rooms.end()) port->server.Apply(*room->second, decoded.event);
      }
    }
    for (Port* port : ports_)
      if (port->alive) port->server.FlushQueued();
  }

  // The server stops answering: its members leave every room. The test then
  // destroys it.
  void Kill(RoomServer& server) {
    for (Port* port : ports_) {
      if (&port->server != &server) continue;
      port->alive = false;
      for (auto& [room, members] : registry_) {
        for (auto it = members.begin(); it != members.end();) {
          if (it->second != port->node) {
            ++it;
            continue;
          }
          RoomEvent leave;
          leave.kind = RoomEvent::Kind::kLeave;
          leave.node = port->node;
          leave.member = it->first;
          Append(room, leave);
          numbers_.Release(it->first);
          it = members.erase(it);
        }
      }
    }
  }

  // Events waiting for Deliver().
  size_t Waiting() const { return order_.size(); }

 private:
  struct Entry {
    int room;
    std::string bytes;
  };

  class Port final : public Cluster {
   public:
    Port(FakeBus& bus, RoomServer& server, uint64_t node) : bus(bus), server(server), node(node) {}
    ~Port() override { bus.ports_.erase(std::find(bus.ports_.begin(), bus.ports_.end(), this)); }
    uint64_t NodeId() const override { return node; }
    uint32_t NumberAtLogin() override { return 0; }
    void ReturnNumber(uint32_t) override {}
    void OpenRoom(Room& room) override {
      // A server that starts serving a room gets its state from one that has it.
      for (Port* other : bus.ports_) {
        auto it = other->rooms.find(room.Number());
        if (other != this && other->alive && it != other->rooms.end()) {
          server.Reload(room, other->server.StateOf(*it->second), false);
          break;
        }
      }
      rooms[room.Number()] = &room;
    }
    void CloseRoom(Room& room) override { rooms.erase(room.Number()); }
    void Publish(Room& room, const RoomEvent& event) override {
      if (!alive) return;
      RoomEvent stamped = event;
      stamped.node = node;
      stamped.serial = ++serial;
      bus.Append(room.Number(), stamped);
    }
    void Admit(Room& room, const Admission& admission) override {
      auto& members = bus.registry_[room.Number()];
      if (members.size() >= Room::kCapacity) {
        server.RefuseAdmission(admission.ticket, protocol::kRefusedRoomFull);
        return;
      }
      const std::optional<uint32_t> number = bus.numbers_.Take();
      ASSERT_TRUE(number.has_value());
      members[*number] = node;
      RoomEvent join;
      join.kind = RoomEvent::Kind::kJoin;
      join.node = node;
      join.serial = admission.ticket;
      join.member = *number;
      join.flags = admission.flags;
      join.linkDigest = admission.linkDigest;
      bus.Append(room.Number(), join);
    }
    void Leave(Room& room, uint32_t member) override {
      if (!alive) return;
      auto& members = bus.registry_[room.Number()];
      if (members.erase(member) == 0) return;
      bus.numbers_.Release(member);
      RoomEvent leave;
      leave.kind = RoomEvent::Kind::kLeave;
      leave.node = node;
      leave.serial = ++serial;
      leave.member = member;
      bus.Append(room.Number(), leave);
    }

    FakeBus& bus;
    RoomServer& server;
    uint64_t node;
    uint64_t serial = 0;
    bool alive = true;
    std::map<int, Room*> rooms;
  };

  void Append(int room, const RoomEvent& event) {
    std::string bytes;
    EncodeRoomEvent(event, &bytes);
    order_.push_back({room, std::move(bytes)});
  }

  std::vector<Port*> ports_;  // owned by their servers
  std::deque<Entry> order_;
  MemberNumbers numbers_;
  std::map<int, std::map<uint32_t, uint64_t>> registry_;  // room -> number -> server
};

}  // namespace strongbox::test
