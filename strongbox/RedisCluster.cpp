/*
 * Ties this server's rooms to a shared per-room order kept in Redis, reached over two connections:
 * commands_ carries the sbx_* function calls, log reads and saves, and channel_ holds the
 * subscriptions to this node's heartbeat channel and to one channel per open room. Each room has a
 * RoomLink that moves from down through subscribing and opening to following; its feed puts events
 * from channel messages and log reads into sequence order, and the link becomes ready once caught
 * up. Local events and leaves wait in the link's outgoing list, are sent in batches when ready,
 * and are matched by node and serial when they come back in the order. A 250 ms timer drives
 * reconnecting, time-outs, heartbeats, reaping, saves and login retries.
 */
#include "strongbox/RedisCluster.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <charconv>

#include "platform/Trace.h"
#include "protocol/Session.h"
#include "strongbox/Random.h"
#include "strongbox/RedisFunctions.h"
#include "strongbox/Room.h"
#include "strongbox/RoomEvent.h"
#include "strongbox/RoomServer.h"

namespace strongbox {

namespace {

// Period of the timer that calls Tick, so every time-out below is checked at this granularity. It
// is also the delay before retrying a login that Redis asked to retry.
constexpr int kTickMs = 250;
constexpr int kConnectTimeoutMs = 2000;
// Log entries one read of a gap brings at most; the rest is read next.
constexpr const char* kRangeCount = "2000";
// One call of sbx_relay carries at most this many events, and this many bytes
// of them (more than one event's worth), so that a backlog sent after Redis
// came back does not make one huge message.
constexpr size_t kBatchEvents = 64;
// The byte limit is checked before an event is added, so one event larger than this still goes,
// alone in its call.
constexpr size_t kBatchBytes = 256 * 1024;

// Empty for a null reply and for integers or arrays, so comparing the result with a name simply
// finds no match.
std::string_view Text(const redisReply* r) {
  return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS || r->type == REDIS_REPLY_ERROR)
             ? std::string_view(r->str, r->len)
             : std::string_view();
}

// Answer treats it as Redis holding another epoch for the room than the one sent, and reads the
// room again.
bool IsEpochError(const redisReply* r) { return r && r->type == REDIS_REPLY_ERROR && Text(r).find("EPOCH") != std::string_view::npos; }

// An integer reply, or a string of digits.
bool Integer(const redisReply* r, long long* value) {
  // A STATUS reply with digits is refused by the type check at the end. from_chars accepts a
  // leading minus, so "-1" in a string reply gives -1.
  if (!r) return false;
  if (r->type == REDIS_REPLY_INTEGER) {
    *value = r->integer;
    return true;
  }
  const std::string_view text = Text(r);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return r->type == REDIS_REPLY_STRING && !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "0-<seq>", the ids of a room's log.
bool LogSeq(std::string_view id, uint64_t* seq) {
  // e.g. "0-42" gives 42, while "1-42" and "0-42x" are refused.
  if (id.substr(0, 2) != "0-") return false;
  id.remove_prefix(2);
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), *seq);
  return error == std::errc() && end == id.data() + id.size();
}

}  // namespace

// What a command's reply is for.
struct RedisCluster::Call {
  // One Call is allocated per command and freed in OnReply, or in Send when the command cannot be
  // queued.
  enum class Kind { kSelect, kFunctions, kBeat, kBye, kOpen, kRelay, kJoin, kRejoin, kLeave, kOrphan, kReap, kSave, kRange };
  RedisCluster* self;
  Kind kind;
  int room = 0;
  uint64_t id = 0;     // serial, ticket, proposed epoch, first seq asked
  uint32_t number = 0;
};

RedisCluster::RedisCluster(eventloop::EventLoop& loop, RoomServer& server, RedisAddress address, uint64_t node,
                           ClusterTimings timings)
    : loop_(loop),
      server_(server),
      address_(std::move(address)),
      node_(node),
      nodeText_(HexId(node)),
      channelPrefix_("sbx:" + std::to_string(address_.db) + ":"),
      logLength_(std::to_string(timings.logLength)),
      nodeTimeout_(std::to_string(timings.nodeTimeoutMs)),
      capacity_(std::to_string(Room::kCapacity)),
      numbersGrace_(std::to_string(timings.numbersGraceMs)),
      timings_(timings),
      commands_(loop),
      channel_(loop) {
  // Channels are not per database in Redis: the database is in their names.
  nodeChannel_ = channelPrefix_ + "node:" + nodeText_;
  // Once after each batch of replies on either connection, rather than after each reply, the
  // packets those replies produced are written out.
  const auto flush = [this] { server_.FlushQueued(); };
  commands_.AfterReplies(flush);
  channel_.AfterReplies(flush);
  Connect();
  // Returning the period keeps the timer repeating.
  tick_ = loop_.AddTimer(kTickMs, [this] {
    Tick();
    return kTickMs;
  });
}

RedisCluster::~RedisCluster() {
  // Set first, so that replies delivered while the connections close are ignored by OnReply and
  // OnChannel, and Lost does nothing.
  closing_ = true;
  if (tick_) loop_.CancelTimer(tick_);
  if (relayTimer_) loop_.CancelTimer(relayTimer_);
  commands_.Close();
  channel_.Close();
}

bool RedisCluster::Connected() const {
  // A room still reading its order counts as not connected, even when Redis answers.
  if (!up_) return false;
  for (const auto& [number, link] : rooms_)
    if (!link.ready) return false;
  return true;
}

// ---------------------------------------------------------------- connections

bool RedisCluster::Send(RedisConnection& connection, const std::vector<std::string_view>& args, Call* call) {
  // When the command cannot be queued, no reply will ever come for it, so its Call is freed here;
  // the caller decides whether that means Lost.
  if (connection.Command(args, OnReply, call)) return true;
  delete call;
  return false;
}

void RedisCluster::Connect() {
  connecting_ = true;
  // Both flags must be set again by this attempt's answers before MaybeUp declares the connection
  // up.
  up_ = functionsLoaded_ = nodeSubscribed_ = false;
  connectStartedAt_ = eventloop::EventLoop::NowMs();
  const auto lost = [this] { Lost("connection failed or lost"); };
  if (!commands_.Connect(address_.host, address_.port, [] {}, lost) ||
      !channel_.Connect(address_.host, address_.port, [] {}, lost)) {
    Lost("cannot connect");
    return;
  }
  const std::string db = std::to_string(address_.db);
  // Database 0 is the one a new connection starts in, so SELECT is sent only for the others.
  if (address_.db != 0) {
    Send(commands_, {"SELECT", db}, new Call{this, Call::Kind::kSelect});
    Send(channel_, {"SELECT", db}, new Call{this, Call::Kind::kSelect});
  }
  // Named, so that CLIENT LIST tells the servers apart.
  Send(commands_, {"CLIENT", "SETNAME", "strongbox-" + nodeText_ + "-commands"}, new Call{this, Call::Kind::kSelect});
  // Like SELECT, both names are sent with Kind kSelect, so an error on either is taken as Redis
  // refusing the setup.
  Send(channel_, {"CLIENT", "SETNAME", "strongbox-" + nodeText_ + "-channels"}, new Call{this, Call::Kind::kSelect});
  // REPLACE lets the load succeed when a library of the same name is already there. Its answer
  // sets functionsLoaded_.
  Send(commands_, {"FUNCTION", "LOAD", "REPLACE", kRedisFunctions}, new Call{this, Call::Kind::kFunctions});
  // Its confirmation comes to OnChannel, which sets nodeSubscribed_; MaybeUp needs both that and
  // the functions.
  channel_.Command({"SUBSCRIBE", nodeChannel_}, OnChannel, this);
}

void RedisCluster::MaybeUp() {
  // Each of the two setup answers calls this, and only the later one gets past this check.
  if (!connecting_ || !functionsLoaded_ || !nodeSubscribed_) return;
  connecting_ = false;
  up_ = true;
  const int64_t now = eventloop::EventLoop::NowMs();
  // Time-outs count from now, and a next beat time of 0 makes the Tick below send the heartbeat at
  // once.
  lastAnswerAt_ = lastBeatHeardAt_ = now;
  nextBeatAt_ = 0;
  backlogFullTold_ = awayTold_ = false;
  platform::Trace("redis %s: connected as server %s\n", address_.Text().c_str(), nodeText_.c_str());
  Tick();  // the heartbeat first
  std::vector<OrphanLeave> orphans;
  // Leaves kept from closed rooms are sent now, each with the epoch its room had.
  orphans.swap(orphans_);
  for (const OrphanLeave& leave : orphans) SendOrphan(leave);
  // Each room's subscribe confirmation then leads to OpenState.
  for (auto& [number, link] : rooms_) Subscribe(link);
}

void RedisCluster::Lost(const char* why) {
  // Both connections report failure through the same callback; once down and not connecting,
  // further reports do nothing.
  if (closing_ || (!connecting_ && !up_)) return;
  // Told once per time away, not at every attempt to come back.
  if (up_ || !awayTold_)
    platform::Trace("redis %s: %s; the members here go on among themselves\n", address_.Text().c_str(), why);
  awayTold_ = true;
  connecting_ = up_ = false;
  commands_.Close();
  channel_.Close();
  // Tick calls Connect again once this time has passed.
  reconnectAt_ = eventloop::EventLoop::NowMs() + timings_.reconnectMs;
  for (auto& [number, link] : rooms_) RoomDown(link);
  // So that what RoomDown told the local members goes out now.
  server_.FlushQueued();
}

void RedisCluster::RoomDown(RoomLink& link) {
  link.state = RoomLink::State::kDown;
  link.ready = false;
  link.rangeAsked = false;
  link.openAt = 0;
  link.feed.Stop();
  // What was on its way may or may not be in the order: the members here hear
  // it now, and whether it still needs sending is seen in the log later.
  for (Outgoing& out : link.outgoing) {
    // A member's event is told to the local members only once, however many times the link goes
    // down.
    if (!out.early) TellEarly(link, out);
    // Sent again once the room is ready; a copy already in the order is recognised by its serial
    // in ApplyFromOrder.
    out.sent = false;
  }
  for (Waiting& waiting : link.admissions) waiting.sent = false;
}

void RedisCluster::Tick() {
  const int64_t now = eventloop::EventLoop::NowMs();
  if (!up_ && !connecting_ && now >= reconnectAt_) Connect();
  if (connecting_ && now - connectStartedAt_ > kConnectTimeoutMs) Lost("no connection within 2 s");
  if (up_) {
    // An idle command connection is not faulted. The heartbeat check below covers the channel,
    // whose messages on this node's channel set lastBeatHeardAt_.
    if (commands_.Waiting() > 0 && now - lastAnswerAt_ > timings_.redisTimeoutMs) {
      Lost("no answer within the time-out");
    } else if (now - lastBeatHeardAt_ > timings_.redisTimeoutMs) {
      Lost("the heartbeat did not come back on the channel");
    }
  }
  if (up_ && now >= nextBeatAt_) {
    nextBeatAt_ = now + timings_.heartbeatMs;
    // Each beat also calls sbx_reap for every followed room, with its epoch, log length and node
    // time-out.
    Send(commands_, {"FCALL", "sbx_beat", "0", nodeText_, nodeChannel_, nodeTimeout_}, new Call{this, Call::Kind::kBeat});
    for (auto& [number, link] : rooms_) {
      if (link.state != RoomLink::State::kFollowing) continue;
      const std::string epoch = EpochText(link);
      Send(commands_, {"FCALL", "sbx_reap", "0", link.number, link.channel, epoch, logLength_, nodeTimeout_},
           new Call{this, Call::Kind::kReap, number});
    }
  }
  for (auto& [number, link] : rooms_) {
    // A delayed reopening, set by Opened when the saved state was older than the log.
    if (up_ && link.state == RoomLink::State::kDown && link.openAt != 0 && now >= link.openAt) {
      link.openAt = 0;
      Subscribe(link);
    }
    if (link.ready) {
      // Logins that Redis asked to retry, or that could not be sent, go again once their retry
      // time has passed.
      for (Waiting& waiting : link.admissions)
        if (!waiting.sent && now >= waiting.retryAt) SendJoin(link, waiting);
      Save(link, now);
      continue;
    }
    // Logins do not wait for Redis for ever.
    for (auto it = link.admissions.begin(); it != link.admissions.end();) {
      // Only logins not yet sent expire; one already with Redis waits for its answer.
      if (!it->sent && now - it->since > timings_.admitWaitMs) {
        const uint64_t ticket = it->admission.ticket;
        it = link.admissions.erase(it);
        server_.RefuseAdmission(ticket, protocol::kRefusedUnavailable);
      } else {
        ++it;
      }
    }
  }
  server_.FlushQueued();
}

void RedisCluster::Shutdown() {
  // Relays queued this pass go first, so the goodbye follows them on the same connection.
  SendQueuedRooms();
  if (up_) Send(commands_, {"FCALL", "sbx_bye", "0", nodeText_}, new Call{this, Call::Kind::kBye});
}

// ---------------------------------------------------------------- rooms

RedisCluster::RoomLink* RedisCluster::FindLink(int room) {
  auto it = rooms_.find(room);
  return it == rooms_.end() ? nullptr : &it->second;
}

RedisCluster::RoomLink* RedisCluster::FindLinkByChannel(std::string_view channel) {
  constexpr std::string_view kRoom = "room:";
  // e.g. with the prefix "sbx:0:", "sbx:0:room:12" gives room 12, while other databases' channels
  // and the node channel give nullptr.
  if (channel.substr(0, channelPrefix_.size()) != channelPrefix_) return nullptr;
  channel.remove_prefix(channelPrefix_.size());
  if (channel.substr(0, kRoom.size()) != kRoom) return nullptr;
  channel.remove_prefix(kRoom.size());
  int room = 0;
  const auto [end, error] = std::from_chars(channel.data(), channel.data() + channel.size(), room);
  if (error != std::errc() || end != channel.data() + channel.size()) return nullptr;
  return FindLink(room);
}

std::string RedisCluster::EpochText(const RoomLink& link) const { return HexId(link.feed.Epoch()); }

void RedisCluster::OpenRoom(Room& room) {
  // operator[] makes the link; while Redis is down, MaybeUp subscribes it later.
  RoomLink& link = rooms_[room.Number()];
  link.room = &room;
  link.number = std::to_string(room.Number());
  link.channel = channelPrefix_ + "room:" + link.number;
  if (up_) Subscribe(link);
}

void RedisCluster::CloseRoom(Room& room) {
  RoomLink* link = FindLink(room.Number());
  if (!link) return;
  // What this pass still had for the room goes now, not at the end of the pass.
  if (link->ready) SendOutgoing(*link);
  if (up_) channel_.Command({"UNSUBSCRIBE", link->channel}, nullptr, nullptr);
  // Leaves not yet told to Redis are told later, so that the room does not keep
  // members who are gone; logins that wait are refused.
  if (link->everStarted) {
    // Kept so that a join answered after the close can give its number back (see the kJoin case).
    lastEpochs_[room.Number()] = EpochText(*link);
    for (const Outgoing& out : link->outgoing)
      if (out.leave && !out.sent)
        orphans_.push_back({link->number, link->channel, EpochText(*link), out.serial, out.number});
  }
  // Moved out before the erase destroys the link; the logins are refused once the room is gone
  // from rooms_.
  std::deque<Waiting> admissions = std::move(link->admissions);
  rooms_.erase(room.Number());
  for (const Waiting& waiting : admissions) server_.RefuseAdmission(waiting.admission.ticket, protocol::kRefusedNoSuchRoom);
}

void RedisCluster::Subscribe(RoomLink& link) {
  // The subscribe confirmation in OnChannel moves the link on to OpenState.
  link.state = RoomLink::State::kSubscribing;
  link.feed.Stop();
  if (!channel_.Command({"SUBSCRIBE", link.channel}, OnChannel, this)) Lost("cannot subscribe");
}

void RedisCluster::OpenState(RoomLink& link) {
  link.state = RoomLink::State::kOpening;
  link.feed.Stop();
  link.rangeAsked = false;
  // Should Redis have lost the room, it is made again from what this server
  // holds, with every member it knows.
  const RoomState state = server_.StateOf(*link.room);
  const std::string seed = EncodeRoomState(state);
  // The proposed epoch tells Opened whether Redis made the room from this seed, since the answer
  // then carries the same value. A failing random source proposes 1.
  const uint64_t proposed = RandomNonZero64().value_or(1);
  const std::string proposedText = HexId(proposed);
  std::vector<std::string> texts;
  // Reserved so that push_back never moves the strings: args holds views into them, and a short
  // string's characters live inside the string object.
  texts.reserve(2 * state.members.size());
  for (const MemberEntry& m : state.members) {
    texts.push_back(std::to_string(m.number));
    texts.push_back(HexId(m.node));
  }
  std::vector<std::string_view> args = {"FCALL", "sbx_open", "0", link.number, proposedText, seed};
  for (const std::string& text : texts) args.push_back(text);
  Send(commands_, args, new Call{this, Call::Kind::kOpen, link.room->Number(), proposed});
}

void RedisCluster::Opened(RoomLink& link, uint64_t proposed, redisReply* reply) {
  // The answer holds the epoch, the head seq, the first seq in the log (0 is taken as none), the
  // seq of the saved state and that state.
  long long head = 0, first = 0, stateSeq = 0;
  std::optional<uint64_t> epoch;
  if (reply && reply->type == REDIS_REPLY_ARRAY && reply->elements == 5) epoch = ParseHexId(Text(reply->element[0]));
  if (!epoch || !Integer(reply->element[1], &head) || !Integer(reply->element[2], &first) ||
      !Integer(reply->element[3], &stateSeq) || head < 0 || first < 0 || stateSeq < 0) {
    Lost("unexpected answer to opening a room");
    return;
  }
  Room& room = *link.room;
  const uint64_t delivered = link.feed.Delivered();
  // There are three cases. The room is new from this seed; or the same epoch's log still reaches
  // past what was delivered (e.g. delivered 40, head 45, first 30 gives 30 <= 41, so reading goes
  // on from 40); or the room reloads from the saved state.
  if (*epoch == proposed) {
    // Redis did not have the room: it is this server's now, from the start.
    if (link.everStarted)
      platform::Trace("room %d: Redis had lost it; made again from this server\n", room.Number());
    link.feed.Start(*epoch, 0, 0);
  } else if (link.everStarted && *epoch == link.feed.Epoch() &&
             (static_cast<uint64_t>(head) <= delivered || (first != 0 && static_cast<uint64_t>(first) <= delivered + 1))) {
    // The same order, and the log still has what comes next for this server.
    link.feed.Start(*epoch, delivered, static_cast<uint64_t>(head));
  } else {
    // From the saved state, then the log after it. A state older than the log
    // keeps is saved anew soon by a server that follows the room.
    if (static_cast<uint64_t>(head) > static_cast<uint64_t>(stateSeq) &&
        (first == 0 || static_cast<uint64_t>(first) > static_cast<uint64_t>(stateSeq) + 1)) {
      // e.g. state at 20, head 45, first 30: entries 21 to 29 are in neither, so the room is tried
      // again one heartbeat later.
      platform::Trace("room %d: its saved state is older than its log; read again in a moment\n", room.Number());
      link.state = RoomLink::State::kDown;
      link.openAt = eventloop::EventLoop::NowMs() + timings_.heartbeatMs;
      if (up_) channel_.Command({"UNSUBSCRIBE", link.channel}, nullptr, nullptr);
      return;
    }
    std::optional<RoomState> state = DecodeRoomState(Text(reply->element[4]));
    if (!state) {
      platform::Trace("room %d: its saved state cannot be read; the room starts empty here\n", room.Number());
      // An empty state keeps the room usable, and the rejoins below put this server's members
      // back.
      state.emplace();
    }
    const bool otherEpoch = link.everStarted && *epoch != link.feed.Epoch();
    if (link.everStarted)
      platform::Trace("room %d: %s; the members here are told what changed\n", room.Number(),
                      otherEpoch ? "Redis lost the room, another server made it again" : "more was missed than the log keeps");
    std::vector<MemberEntry> members = state->members;
    server_.Reload(room, std::move(*state), !room.members.empty());
    link.feed.Start(*epoch, static_cast<uint64_t>(stateSeq), static_cast<uint64_t>(head));
    // Members of this server the room no longer lists are its members again.
    for (const Connection* m : room.members) {
      const bool listed = std::any_of(members.begin(), members.end(),
                                      [m](const MemberEntry& e) { return e.number == m->memberNumber(); });
      if (listed) continue;
      const std::string epochText = HexId(*epoch), number = std::to_string(m->memberNumber()),
                        flags = std::to_string(m->memberFlags()), digest = HexId(LinkKeyDigest(m->linkKey()));
      Send(commands_,
           {"FCALL", "sbx_rejoin", "0", link.number, link.channel, epochText, logLength_, nodeText_, number, flags, digest},
           new Call{this, Call::Kind::kRejoin, room.Number(), 0, m->memberNumber()});
    }
  }
  link.everStarted = true;
  link.state = RoomLink::State::kFollowing;
  // The state just seeded or loaded is not saved again at once.
  link.savedSeq = link.feed.Delivered();
  Drain(link);
}

void RedisCluster::Drain(RoomLink& link) {
  const int number = link.room->Number();
  // Applies each event the feed hands out until it has none left.
  while (std::optional<std::pair<uint64_t, std::string>> next = link.feed.Next()) {
    ApplyFromOrder(link, next->second);
    // Applying may have closed the room (its last member's server was ours).
    if (!FindLink(number)) return;
  }
  if (link.feed.OtherEpoch()) {
    Reopen(link, "its order started anew");
    return;
  }
  if (link.feed.TooOld()) {
    Reopen(link, "more was missed than the log keeps");
    return;
  }
  // Only one log read per room is in flight; its answer clears rangeAsked and drains again.
  if (!link.rangeAsked) {
    if (const std::optional<std::pair<uint64_t, uint64_t>> gap = link.feed.Gap()) {
      link.rangeAsked = true;
      const std::string from = "0-" + std::to_string(gap->first), to = "0-" + std::to_string(gap->second);
      // XRANGE bounds are inclusive, and the log's ids are "0-<seq>", so the gap's first and last
      // seq map straight onto them.
      Send(commands_, {"XRANGE", "sbx:room:" + link.number + ":log", from, to, "COUNT", kRangeCount},
           new Call{this, Call::Kind::kRange, number, gap->first});
    }
  }
  // A room becomes ready only once the feed reports it has caught up, and not again while it is
  // ready.
  if (!link.ready && link.feed.CaughtUp()) BecomeReady(link);
}

void RedisCluster::Reopen(RoomLink& link, const char* why) {
  platform::Trace("room %d: %s; reading it again\n", link.room->Number(), why);
  // Before the room is read again, the local members hear what waits, and every entry is marked
  // unsent so it goes again once the room is ready.
  link.ready = false;
  for (Outgoing& out : link.outgoing) {
    if (!out.early) TellEarly(link, out);
    out.sent = false;
  }
  OpenState(link);
}

void RedisCluster::ApplyFromOrder(RoomLink& link, std::string_view bytes) {
  DecodedEvent decoded;
  if (!DecodeRoomEvent(bytes, &decoded)) {
    platform::Trace("room %d: an event that is not one skipped\n", link.room->Number());
    return;
  }
  const RoomEvent& event = decoded.event;
  RoomServer::Delivery delivery = RoomServer::Delivery::kAll;
  // Only this server's own events are matched: joins by ticket, which they carry as their serial,
  // and other events by serial against outgoing.
  if (event.node == node_) {
    if (event.kind == RoomEvent::Kind::kJoin) {
      link.admissions.erase(std::remove_if(link.admissions.begin(), link.admissions.end(),
                                           [&event](const Waiting& w) { return w.admission.ticket == event.serial; }),
                            link.admissions.end());
    } else if (event.serial != 0) {
      auto out = std::find_if(link.outgoing.begin(), link.outgoing.end(),
                              [&event](const Outgoing& o) { return o.serial == event.serial; });
      if (out == link.outgoing.end()) return;  // applied already
      // An event already told early is applied with kToRoom instead of kAll.
      if (out->early) delivery = RoomServer::Delivery::kToRoom;
      link.outgoing.erase(out);
    }
  }
  server_.Apply(*link.room, event, delivery);
}

void RedisCluster::BecomeReady(RoomLink& link) {
  link.ready = true;
  SendOutgoing(link);
  for (Waiting& waiting : link.admissions)
    if (!waiting.sent) SendJoin(link, waiting);
}

void RedisCluster::TellEarly(RoomLink& link, Outgoing& out) {
  // Set first, so that callers can test it and tell each entry at most once.
  out.early = true;
  if (out.leave) {
    // A leave entry has no encoded event, so one is built from its serial and number.
    RoomEvent leave;
    leave.kind = RoomEvent::Kind::kLeave;
    leave.node = node_;
    leave.serial = out.serial;
    leave.member = out.number;
    server_.Apply(*link.room, leave, RoomServer::Delivery::kToMembers);
    return;
  }
  DecodedEvent decoded;
  if (DecodeRoomEvent(out.event, &decoded)) server_.Apply(*link.room, decoded.event, RoomServer::Delivery::kToMembers);
}

void RedisCluster::QueueSend(RoomLink& link) {
  // Each room is listed once, however many events it queues this pass; a zero-delay timer then
  // sends them all together.
  if (!link.sendQueued) {
    link.sendQueued = true;
    relayRooms_.push_back(link.room->Number());
  }
  if (!relayTimer_)
    relayTimer_ = loop_.AddTimer(0, [this] {
      relayTimer_ = 0;
      SendQueuedRooms();
      return eventloop::kNoMore;
    });
}

void RedisCluster::SendQueuedRooms() {
  std::vector<int> rooms;
  // Swapped out, so rooms queued while sending wait for the next timer.
  rooms.swap(relayRooms_);
  for (int number : rooms) {
    RoomLink* link = FindLink(number);
    if (!link) continue;
    link->sendQueued = false;
    if (link->ready) SendOutgoing(*link);
  }
  // Now, not a pass later: this may run after the connection's own write of the pass.
  commands_.WriteNow();
}

void RedisCluster::SendOutgoing(RoomLink& link) {
  const std::string epoch = EpochText(link);
  const int room = link.room->Number();
  std::vector<std::string_view> args;
  // Walks outgoing in order and skips sent entries: each leave is its own sbx_leave call, and runs
  // of events between leaves go in sbx_relay calls. e.g. e1, e2, leave, e3 gives relay(e1, e2),
  // leave, relay(e3).
  for (auto it = link.outgoing.begin(); it != link.outgoing.end();) {
    Outgoing& first = *it;
    if (first.sent) {
      ++it;
      continue;
    }
    if (first.leave) {
      const std::string serial = std::to_string(first.serial), number = std::to_string(first.number);
      first.sent = Send(commands_,
                        {"FCALL", "sbx_leave", "0", link.number, link.channel, epoch, logLength_, nodeText_, serial, number},
                        new Call{this, Call::Kind::kLeave, room, first.serial, first.number});
      if (!first.sent) return Lost("cannot send");
      ++it;
      continue;
    }
    // The events up to the next leave (or one already sent), in one call.
    args = {"FCALL", "sbx_relay", "0", link.number, link.channel, epoch, logLength_};
    std::vector<Outgoing*> batch;
    size_t bytes = 0;
    for (; it != link.outgoing.end() && !it->sent && !it->leave && batch.size() < kBatchEvents &&
           (batch.empty() || bytes + it->event.size() <= kBatchBytes);
         ++it) {
      args.push_back(it->event);
      batch.push_back(&*it);
      bytes += it->event.size();
    }
    // The call carries the batch's first serial.
    const bool sent = Send(commands_, args, new Call{this, Call::Kind::kRelay, room, first.serial});
    if (!sent) return Lost("cannot send");
    for (Outgoing* out : batch) out->sent = true;
  }
}

void RedisCluster::SendJoin(RoomLink& link, Waiting& waiting) {
  const Admission& a = waiting.admission;
  const std::string epoch = EpochText(link), ticket = std::to_string(a.ticket), flags = std::to_string(a.flags),
                    digest = HexId(a.linkDigest);
  // When it cannot be sent it stays unsent, and Tick tries again once its retry time has passed.
  waiting.sent = Send(commands_,
                      {"FCALL", "sbx_join", "0", link.number, link.channel, epoch, logLength_, nodeText_, ticket, flags,
                       digest, capacity_, numbersGrace_},
                      new Call{this, Call::Kind::kJoin, link.room->Number(), a.ticket});
}

void RedisCluster::SendOrphan(const OrphanLeave& leave) {
  const std::string serial = std::to_string(leave.serial), number = std::to_string(leave.number);
  // kOrphan carries no room, so its answer is only traced on an error.
  Send(commands_,
       {"FCALL", "sbx_leave", "0", leave.room, leave.channel, leave.epoch, logLength_, nodeText_, serial, number},
       new Call{this, Call::Kind::kOrphan});
}

void RedisCluster::Save(RoomLink& link, int64_t now) {
  const uint64_t seq = link.feed.Delivered();
  // Nothing has been delivered since the last save, so there is nothing to do.
  if (seq <= link.savedSeq) return;
  // Otherwise the state is saved once saveEveryMs has passed or saveEveryEvents have come. e.g.
  // with every 100 events and a save at 200, seq 250 early in the interval waits, while 300 saves.
  if (now - link.savedAt < timings_.saveEveryMs && seq - link.savedSeq < timings_.saveEveryEvents) return;
  link.savedSeq = seq;
  link.savedAt = now;
  const std::string epoch = EpochText(link), seqText = std::to_string(seq),
                    state = EncodeRoomState(server_.StateOf(*link.room));
  Send(commands_, {"FCALL", "sbx_save", "0", link.number, epoch, seqText, state},
       new Call{this, Call::Kind::kSave, link.room->Number()});
}

// ---------------------------------------------------------------- the room logic's calls

void RedisCluster::Publish(Room& room, const RoomEvent& event) {
  RoomLink* link = FindLink(room.Number());
  if (!link) return;
  RoomEvent stamped = event;
  // Stamped with this node and a new serial, so the event is recognised when it comes back in the
  // order.
  stamped.node = node_;
  stamped.serial = ++serial_;
  // The limit applies only while the room is not ready; past it, the event is applied here at once
  // and never goes to Redis.
  if (!link->ready && link->outgoing.size() >= timings_.maxBacklog) {
    // Kept no longer: the members here still hear it, the others never will.
    if (!backlogFullTold_) platform::Trace("room %d: too much waits for Redis; the rest stays here\n", room.Number());
    backlogFullTold_ = true;
    server_.Apply(room, stamped);
    return;
  }
  Outgoing out;
  out.serial = stamped.serial;
  EncodeRoomEvent(stamped, &out.event);
  link->outgoing.push_back(std::move(out));
  // When not ready, the local members hear it now, and it goes to Redis once the room is ready.
  if (link->ready) QueueSend(*link);
  else TellEarly(*link, link->outgoing.back());
}

void RedisCluster::Admit(Room& room, const Admission& admission) {
  RoomLink* link = FindLink(room.Number());
  if (!link) {
    server_.RefuseAdmission(admission.ticket, protocol::kRefusedNoSuchRoom);
    return;
  }
  const int64_t now = eventloop::EventLoop::NowMs();
  // Both times start now, so Tick may retry an unsent login at its next pass.
  link->admissions.push_back(Waiting{admission, now, now, false});
  // While the room is not ready, BecomeReady sends the login later, and Tick refuses it after
  // admitWaitMs.
  if (link->ready) SendJoin(*link, link->admissions.back());
}

void RedisCluster::Leave(Room& room, uint32_t member) {
  RoomLink* link = FindLink(room.Number());
  if (!link) return;
  Outgoing out;
  // A leave takes its serial from the same counter as events, so answers can find it in outgoing.
  out.serial = ++serial_;
  out.leave = true;
  out.number = member;
  link->outgoing.push_back(std::move(out));
  if (link->ready) QueueSend(*link);
  else TellEarly(*link, link->outgoing.back());
}

// ---------------------------------------------------------------- replies

void RedisCluster::OnReply(redisReply* reply, void* context) {
  auto* call = static_cast<Call*>(context);
  RedisCluster* self = call->self;
  // No reply: the connection went, and Lost() has seen to what was on its way.
  if (reply && !self->closing_) {
    // Any answer counts as Redis being alive for the time-out in Tick.
    self->lastAnswerAt_ = eventloop::EventLoop::NowMs();
    self->Answer(*call, reply);
  }
  delete call;
}

void RedisCluster::Answer(Call& call, redisReply* reply) {
  long long value = 0;
  // Looked up again by number, since the room may have closed while the command waited.
  RoomLink* link = call.room ? FindLink(call.room) : nullptr;
  switch (call.kind) {
    case Call::Kind::kSelect:
    case Call::Kind::kFunctions:
      if (reply->type == REDIS_REPLY_ERROR) {
        platform::Trace("redis %s: %.*s\n", address_.Text().c_str(), static_cast<int>(reply->len), reply->str);
        Lost("Redis refused the setup (Redis 7 or later is needed)");
        return;
      }
      if (call.kind == Call::Kind::kFunctions) {
        functionsLoaded_ = true;
        MaybeUp();
      }
      return;
    case Call::Kind::kOpen:
      // An answer that finds the link no longer opening is dropped.
      if (link && link->state == RoomLink::State::kOpening) Opened(*link, call.id, reply);
      return;
    case Call::Kind::kRange: {
      if (!link) return;
      // Cleared on any answer, so the next Drain may ask again.
      link->rangeAsked = false;
      if (link->state != RoomLink::State::kFollowing || reply->type != REDIS_REPLY_ARRAY) return;
      std::vector<std::pair<uint64_t, std::string>> entries;
      for (size_t i = 0; i < reply->elements; ++i) {
        const redisReply* entry = reply->element[i];
        uint64_t seq = 0;
        // Each entry is [id, [field, value]]; malformed entries are skipped, and the value is the
        // event.
        if (entry->type != REDIS_REPLY_ARRAY || entry->elements != 2 || !LogSeq(Text(entry->element[0]), &seq)) continue;
        const redisReply* fields = entry->element[1];
        if (fields->type != REDIS_REPLY_ARRAY || fields->elements != 2) continue;
        entries.emplace_back(seq, std::string(Text(fields->element[1])));
      }
      link->feed.OfferLog(call.id, entries);
      Drain(*link);
      return;
    }
    case Call::Kind::kRelay:
    case Call::Kind::kReap:
    case Call::Kind::kRejoin:
      // An epoch error means the room's order was made anew, so the room is read again if it is
      // still followed.
      if (IsEpochError(reply)) {
        if (link && link->state == RoomLink::State::kFollowing) Reopen(*link, "Redis has another order for it");
      } else if (reply->type == REDIS_REPLY_ERROR) {
        platform::Trace("room %d: %.*s\n", call.room, static_cast<int>(reply->len), reply->str);
      } else if (call.kind == Call::Kind::kRejoin && Integer(reply, &value) && value < 0) {
        platform::Trace("room %d: member %u cannot join again: another room has its number\n", call.room, call.number);
      }
      return;
    case Call::Kind::kJoin: {
      if (!link) {
        // The room stopped meanwhile: a number it was given goes again.
        if (Integer(reply, &value) && value > 0) {
          auto epoch = lastEpochs_.find(call.room);
          if (epoch != lastEpochs_.end()) {
            const std::string room = std::to_string(call.room);
            SendOrphan({room, channelPrefix_ + "room:" + room, epoch->second, ++serial_, static_cast<uint32_t>(value)});
          }
        }
        return;
      }
      auto waiting = std::find_if(link->admissions.begin(), link->admissions.end(),
                                  [&call](const Waiting& w) { return w.admission.ticket == call.id; });
      if (waiting == link->admissions.end()) return;
      if (IsEpochError(reply)) {
        waiting->sent = false;
        if (link->state == RoomLink::State::kFollowing) Reopen(*link, "Redis has another order for it");
        return;
      }
      // A non-integer answer, such as an error, counts as 0 and ends in the room-full refusal
      // below.
      if (!Integer(reply, &value)) {
        platform::Trace("room %d: login refused by Redis: %.*s\n", call.room, static_cast<int>(reply->len), reply->str);
        value = 0;
      }
      if (value > 0) return;  // its join comes in the room's order
      // -1 asks for a retry after one tick.
      if (value == -1) {
        waiting->sent = false;
        waiting->retryAt = eventloop::EventLoop::NowMs() + kTickMs;
        return;
      }
      // Any other value, 0 or a negative other than -1, refuses the login as room full.
      link->admissions.erase(waiting);
      server_.RefuseAdmission(call.id, protocol::kRefusedRoomFull);
      return;
    }
    case Call::Kind::kLeave: {
      if (!link || !Integer(reply, &value) || value != 0) return;
      // Redis had it out of the room already (or lost the room): no leave of ours
      // comes in the order, so it is applied here now.
      auto out = std::find_if(link->outgoing.begin(), link->outgoing.end(),
                              [&call](const Outgoing& o) { return o.serial == call.id; });
      if (out == link->outgoing.end()) return;
      // An early leave is applied with kToRoom and any other with kAll, as in ApplyFromOrder.
      const bool early = out->early;
      link->outgoing.erase(out);
      RoomEvent leave;
      leave.kind = RoomEvent::Kind::kLeave;
      leave.member = call.number;
      server_.Apply(*link->room, leave, early ? RoomServer::Delivery::kToRoom : RoomServer::Delivery::kAll);
      return;
    }
    case Call::Kind::kBeat:
    case Call::Kind::kBye:
    case Call::Kind::kOrphan:
    case Call::Kind::kSave:
      // These answers matter only when they are errors, which are traced.
      if (reply->type == REDIS_REPLY_ERROR)
        platform::Trace("redis %s: %.*s\n", address_.Text().c_str(), static_cast<int>(reply->len), reply->str);
      return;
  }
}

void RedisCluster::OnChannel(redisReply* reply, void* context) {
  auto* self = static_cast<RedisCluster*>(context);
  // Pub/sub pushes are three-element arrays of kind, channel and payload; anything else, or
  // anything while closing, is ignored.
  if (!reply || self->closing_ || reply->type != REDIS_REPLY_ARRAY || reply->elements != 3) return;
  const std::string_view kind = Text(reply->element[0]);
  const std::string_view channel = Text(reply->element[1]);
  if (channel == self->nodeChannel_) {
    if (kind == "subscribe") {
      // The node channel's confirmation is one of the two conditions of MaybeUp, and its messages
      // are the heartbeat coming back.
      self->nodeSubscribed_ = true;
      self->MaybeUp();
    } else if (kind == "message") {
      self->lastBeatHeardAt_ = eventloop::EventLoop::NowMs();
    }
    return;
  }
  RoomLink* link = self->FindLinkByChannel(channel);
  if (!link) return;
  if (kind == "subscribe") {
    // A confirmation for a room that is not subscribing, e.g. one already following, starts
    // nothing.
    if (link->state == RoomLink::State::kSubscribing) self->OpenState(*link);
  } else if (kind == "message") {
    ChannelMessage message;
    if (!ParseChannelMessage(Text(reply->element[2]), &message)) return;
    const int room = link->room->Number();
    for (size_t i = 0; i < message.events.size(); ++i) {
      // Event i of a message has seq message.seq + i, and an event the feed accepts is applied at
      // once.
      if (link->feed.Offer(message.epoch, message.seq + i, message.events[i])) {
        self->ApplyFromOrder(*link, message.events[i]);
        // Applying may have closed the room (its last member's server was ours).
        link = self->FindLink(room);
        if (!link) return;
      }
    }
    // Then whatever the feed now holds in order is applied, and any gaps are read from the log.
    if (link->state == RoomLink::State::kFollowing) self->Drain(*link);
  }
}

}  // namespace strongbox
