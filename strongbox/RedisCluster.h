// One server of a cluster that meets the others in Redis (the functions of
// RedisFunctions.lua): every event of a room gets the room's next number, goes
// into the room's log (a stream) and out on the room's channel, in one function
// call; every server applies the room's events in that order as they come on the
// channel, and reads what it missed from the log. Member numbers are the
// cluster's; a room's saved state is kept in Redis for servers that start
// serving it; a heartbeat tells the others that this server lives.
//
// While Redis cannot be reached, the members of this server go on among
// themselves: what they send is told to them at once and kept (up to
// ClusterTimings::maxBacklog events), and put in the rooms' order when Redis is
// back, after this server has read what it missed. Logins wait for Redis.
//
// What this server's members send in one pass of the loop goes out at the end of
// the pass, one function call per room with all of that room's events (and one
// message on the room's channel), so that Redis and every server handle a pass's
// events of a room together, as a single server would.
//
// Runs on the server's event loop, with two connections: one for the functions,
// one subscribed to the channels.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "eventloop/EventLoop.h"
#include "strongbox/Cluster.h"
#include "strongbox/RedisAddress.h"
#include "strongbox/RedisConnection.h"
#include "strongbox/RoomFeed.h"

struct redisReply;

namespace strongbox {

class Room;
class RoomServer;
struct RoomEvent;

struct ClusterTimings {
  // A heartbeat this often; the rooms' members of servers without one for
  // nodeTimeoutMs leave, found by the same tick: a server that died is noticed
  // within nodeTimeoutMs + heartbeatMs.
  int heartbeatMs = 1000;
  int nodeTimeoutMs = 3000;
  // Redis that answers nothing (nor sends the heartbeat back on the channel) for
  // this long is taken for gone: the connections are dropped and made again
  // every reconnectMs.
  int redisTimeoutMs = 3000;
  int reconnectMs = 500;
  // A login waits this long for Redis, then is refused (reason 0).
  int admitWaitMs = 5000;
  // After Redis lost its data, member numbers wait this long, so that every
  // server can tell it the numbers of its members first.
  int numbersGraceMs = 3000;
  // A room's state is saved in Redis when it changed, at most this often, and
  // after this many events; the log keeps about logLength events, far more than
  // come in between, so that a state and the log after it always meet.
  int saveEveryMs = 2000;
  uint64_t saveEveryEvents = 1000;
  int logLength = 10000;
  // Events of this server's members kept while Redis is away.
  size_t maxBacklog = 10000;
};

class RedisCluster final : public Cluster {
 public:
  RedisCluster(eventloop::EventLoop& loop, RoomServer& server, RedisAddress address, uint64_t node,
               ClusterTimings timings = {});
  ~RedisCluster() override;

  uint64_t NodeId() const override { return node_; }
  uint32_t NumberAtLogin() override { return 0; }
  void ReturnNumber(uint32_t) override {}
  void OpenRoom(Room& room) override;
  void CloseRoom(Room& room) override;
  void Publish(Room& room, const RoomEvent& event) override;
  void Admit(Room& room, const Admission& admission) override;
  void Leave(Room& room, uint32_t member) override;

  const RedisAddress& Address() const { return address_; }
  // Redis answers and every room follows its order.
  bool Connected() const;
  // The server ends: its heartbeat is taken away. Busy() while Redis has not
  // answered everything sent.
  void Shutdown();
  bool Busy() const { return up_ && commands_.Waiting() > 0; }

 private:
  // An event (or a leave) of this server's members on its way to the order.
  struct Outgoing {
    uint64_t serial = 0;
    bool leave = false;
    uint32_t number = 0;  // leave
    std::string event;    // the rest: encoded
    bool sent = false;
    bool early = false;   // told to this server's members ahead of the order
  };
  struct Waiting {
    Admission admission;
    int64_t since = 0;
    int64_t retryAt = 0;
    bool sent = false;
  };
  struct RoomLink {
    enum class State { kDown, kSubscribing, kOpening, kFollowing };
    Room* room = nullptr;
    std::string number, channel;
    State state = State::kDown;
    bool ready = false;       // following, caught up, backlog sent
    bool everStarted = false;
    bool rangeAsked = false;
    bool sendQueued = false;  // in relayRooms_: events to send at the end of the pass
    int64_t openAt = 0;       // 0: now; else open again at (the saved state was too old)
    RoomFeed feed;
    std::deque<Outgoing> outgoing;
    std::deque<Waiting> admissions;
    uint64_t savedSeq = 0;
    int64_t savedAt = 0;
  };
  // A leave of a room this server stopped, still to be told to Redis.
  struct OrphanLeave {
    std::string room, channel, epoch;
    uint64_t serial;
    uint32_t number;
  };
  struct Call;

  static void OnReply(redisReply* reply, void* call);
  static void OnChannel(redisReply* reply, void* self);
  void Answer(Call& call, redisReply* reply);

  void Connect();
  void MaybeUp();
  void Lost(const char* why);
  void Tick();
  void RoomDown(RoomLink& link);
  void Subscribe(RoomLink& link);
  void OpenState(RoomLink& link);
  void Opened(RoomLink& link, uint64_t proposed, redisReply* reply);
  void Drain(RoomLink& link);
  void ApplyFromOrder(RoomLink& link, std::string_view bytes);
  void BecomeReady(RoomLink& link);
  // What waits to be sent of the room's events and leaves goes at the end of the pass.
  void QueueSend(RoomLink& link);
  void SendQueuedRooms();
  // Sends every event and leave of the room not sent yet, in their order.
  void SendOutgoing(RoomLink& link);
  void SendJoin(RoomLink& link, Waiting& waiting);
  void SendOrphan(const OrphanLeave& leave);
  void Reopen(RoomLink& link, const char* why);
  void TellEarly(RoomLink& link, Outgoing& out);
  void Save(RoomLink& link, int64_t now);
  RoomLink* FindLink(int room);
  RoomLink* FindLinkByChannel(std::string_view channel);
  std::string EpochText(const RoomLink& link) const;
  bool Send(RedisConnection& connection, const std::vector<std::string_view>& args, Call* call);

  eventloop::EventLoop& loop_;
  RoomServer& server_;
  RedisAddress address_;
  uint64_t node_;
  std::string nodeText_, nodeChannel_, channelPrefix_, logLength_, nodeTimeout_, capacity_, numbersGrace_;
  ClusterTimings timings_;
  RedisConnection commands_, channel_;
  bool connecting_ = false, up_ = false, closing_ = false;
  bool functionsLoaded_ = false, nodeSubscribed_ = false;
  int64_t connectStartedAt_ = 0, reconnectAt_ = 0, lastAnswerAt_ = 0, lastBeatHeardAt_ = 0, nextBeatAt_ = 0;
  uint64_t serial_ = 0;
  bool backlogFullTold_ = false;
  bool awayTold_ = false;
  std::map<int, RoomLink> rooms_;
  std::map<int, std::string> lastEpochs_;  // of rooms stopped, for their late leaves
  std::vector<OrphanLeave> orphans_;
  std::vector<int> relayRooms_;  // rooms with events to send at the end of the pass
  eventloop::TimerId tick_ = 0, relayTimer_ = 0;
};

}  // namespace strongbox
