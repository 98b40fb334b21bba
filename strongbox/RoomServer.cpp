/*
 * Runs the rooms of one server. Connections arrive in pending_, and each connection's assembler
 * cuts their bytes into packets for Dispatch. A login gets a number and a link key and is admitted
 * through the cluster, reading nothing more until its join comes back; a transfer greeting adds a
 * linked connection to a member; a download request hands the socket to startDownload_. Members'
 * room packets and finished uploads are published as RoomEvents, and Apply later carries each one
 * out in the room's order, changing the room's records, telling the members here, or both. Queue
 * marks connections for FlushQueued, and Free undoes a connection's upload, count, queue mark,
 * ticket and unused number before releasing it.
 */
#include "strongbox/RoomServer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <set>

#include "coding/LittleEndian.h"
#include "platform/FileIo.h"
#include "platform/Trace.h"
#include "protocol/Action.h"
#include "protocol/Announcement.h"
#include "protocol/Session.h"
#include "strongbox/LocalCluster.h"
#include "strongbox/Random.h"

namespace strongbox {

using coding::DecodeU16;
using protocol::kPacketHeaderSize;
using protocol::TextAt;

namespace {

// Bytes a held login may keep beside it before the connection is refused: a
// client sends nothing while it waits for its welcome.
constexpr size_t kMaxHeldBytes = 2 * kMaxPacket;

// Receiving stops for this connection; it stays where it is listed.
RoomServer::Next Stop(bool& processing) {
  // Received() returns kStop at once for a connection whose processing_ is false, so nothing it
  // sends afterwards is read.
  processing = false;
  return RoomServer::Next::kStop;
}

// A decimal number as the C library's atoi reads it, wrapped to 32 bits.
uint32_t ParseDecimal(std::string_view text) {
  // Leading spaces and \t to \r are skipped, one sign is taken, and digits are read up to the
  // first other byte. "12ab" gives 12 and "" gives 0, while "-1" wraps to 4294967295.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  return negative ? 0u - value : value;
}

// Bytes the announcement of a record takes in a send queue (compact form).
size_t AnnouncementBytes(size_t serverNameLength) {
  // MayKeep adds this up over a room's records and compares the sum with maxRoomAnnouncementBytes.
  return kPacketHeaderSize + protocol::kAnnouncementPathOffset + serverNameLength + 4;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool IsDrawingMessage(uint16_t code) {
  // The codes from kActionAddObject through kActionChangeObject, both included, count as drawing;
  // ViewerMay lets a viewer send only these, and only with kMemberMayDraw.
  return code >= protocol::kActionAddObject && code <= protocol::kActionChangeObject;
}

// Only the role bits are compared, so other flags such as kMemberMayDraw do not change the answer.
bool IsPresenter(uint16_t flags) { return (flags & protocol::kMemberRoleMask) == protocol::kMemberPresenter; }

bool IsViewer(const Connection* c) {
  return (c->memberFlags() & protocol::kMemberRoleMask) == protocol::kMemberViewer;
}

// A claim's text as a trace line may show it: printable ASCII, at most 64 bytes.
std::string TraceText(std::string_view text) {
  std::string shown(text.substr(0, 64));
  // A quote becomes '?' too, so that a name cannot close the quotes the trace line puts around it.
  // Bytes are replaced one by one, so a character of several UTF-8 bytes becomes several '?'.
  for (char& ch : shown)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F || ch == '"') ch = '?';
  return shown;
}

// Types that only a member or a linked connection may send.
bool IsRoomPacket(uint8_t type) {
  switch (type) {
    case protocol::kAction: case protocol::kAddressedAction: case protocol::kFileHeader:
    case protocol::kFileData: case protocol::kFileEnd: case protocol::kRoomText:
    case protocol::kFileWithdrawn: case protocol::kAnnouncement:
      return true;
    default:
      return false;
  }
}

}  // namespace

Connection::~Connection() {
  // An upload still open when the connection goes has its descriptor closed here.
  if (uploadFd_ >= 0) ::close(uploadFd_);
}

bool Connection::Queue(const uint8_t* data, size_t size) {
  // A failed append marks nothing; a successful one lists the connection once in queued_ for
  // FlushQueued.
  if (!sendQueue_.Append(data, size)) return false;
  server_.MarkQueued(this);
  return true;
}

RoomServer::RoomServer(std::string storageFolder, DownloadStarter startDownload, ServerLimits limits)
    : RoomServer(std::make_shared<StorageFolder>(std::move(storageFolder)), std::move(startDownload), limits) {}

RoomServer::RoomServer(std::shared_ptr<StorageFolder> storage, DownloadStarter startDownload, ServerLimits limits)
    : storage_(std::move(storage)),
      limits_(limits),
      startDownload_(std::move(startDownload)),
      cluster_(std::make_unique<LocalCluster>(*this)) {
  storage_->RemoveLeftovers();
}

RoomServer::~RoomServer() {
  // CloseAll stops every room, and StopRoom tells the cluster of each member's leave, so this must
  // run while the cluster still exists.
  CloseAll();
  // Before the rooms go: a cluster may still answer while it shuts down.
  cluster_.reset();
}

void RoomServer::RequireJoinTokens(JoinTokenKey key, std::function<int64_t()> clock) {
  // Without a clock, tokens are checked against wall-clock seconds from time().
  if (!clock) clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
  tokens_ = std::make_unique<JoinTokens>(JoinTokens{std::move(key), std::move(clock)});
}

void RoomServer::UseCluster(std::unique_ptr<Cluster> cluster) {
  cluster_ = std::move(cluster);
  // The new cluster is told of every room already listed; the one it replaces is destroyed by the
  // assignment.
  for (auto& room : rooms_) cluster_->OpenRoom(*room);
}

Room* RoomServer::FindRoom(int number) const {
  for (const auto& room : rooms_)
    if (room->Number() == number) return room.get();
  return nullptr;
}

void RoomServer::AddRoom(int number) {
  // Adding a number that is already listed does nothing.
  if (FindRoom(number)) return;
  rooms_.push_front(std::make_unique<Room>(number));
  cluster_->OpenRoom(*rooms_.front());
}

bool RoomServer::StopRoom(int number) {
  auto it = std::find_if(rooms_.begin(), rooms_.end(),
                         [number](const auto& room) { return room->Number() == number; });
  if (it == rooms_.end()) return false;
  Room& room = **it;
  // Unlist every connection before freeing any, so that none is freed while listed.
  std::vector<Connection*> doomed = std::move(room.members);
  std::vector<uint32_t> left;
  // The numbers are read before Free releases the connections.
  for (Connection* c : doomed) left.push_back(c->memberNumber_);
  doomed.insert(doomed.end(), room.secondaries.begin(), room.secondaries.end());
  room.members.clear();
  room.secondaries.clear();
  for (Connection* c : doomed) Free(c);
  // The room's member and link lists are already empty when these leaves are sent.
  for (uint32_t number : left) cluster_->Leave(room, number);
  // The room goes on where other servers still have members; otherwise its
  // files go with it.
  if (room.remote.empty())
    while (!room.files.empty()) RemoveRecord(room, room.files.begin());
  // The cluster is told before the Room is destroyed by the erase.
  cluster_->CloseRoom(room);
  rooms_.erase(it);
  return true;
}

void RoomServer::CloseAll() {
  // The list is taken whole and emptied first, so that no freed connection stays listed in
  // pending_.
  std::list<Connection*> pending = std::move(pending_);
  pending_.clear();
  for (Connection* c : pending) Free(c);
  while (!rooms_.empty()) StopRoom(rooms_.front()->Number());
}

void RoomServer::Accepted(Connection* connection, uint32_t nowMs) {
  connection->acceptedAt_ = nowMs;
  pending_.push_back(connection);
  ++count_;
}

size_t RoomServer::ExpirePending(uint32_t nowMs) {
  // Accepted in order, so the oldest come first.
  size_t closed = 0;
  // The difference is taken in 32-bit unsigned arithmetic, so a millisecond clock that wraps still
  // gives the elapsed time: accepted at 4294967000 and now 200 gives 496. Held logins are still
  // pending, so they expire too, and Free drops their ticket.
  while (!pending_.empty() && nowMs - pending_.front()->acceptedAt_ >= limits_.joinTimeoutMs) {
    Connection* c = pending_.front();
    pending_.pop_front();
    Free(c);
    ++closed;
  }
  if (closed) platform::Trace("%zu connection(s) closed: nothing asked within %u ms\n", closed, limits_.joinTimeoutMs);
  return closed;
}

RoomServer::Next RoomServer::Received(Connection* c, const uint8_t* data, size_t size) {
  if (!c->processing_) return Next::kStop;
  // A held login's bytes are kept unparsed until ResumeHeld; past kMaxHeldBytes the connection is
  // refused and closed.
  if (c->held_) {
    if (c->assembler_.Buffered() + size > kMaxHeldBytes) {
      platform::Trace("connection closed: %zu bytes sent while its login waited\n", c->assembler_.Buffered() + size);
      return RefusePacket(c);
    }
    c->assembler_.Keep(data, size);
    return Next::kHold;
  }
  // The assembler calls Handle for each complete packet, and Fed turns the assembler's status into
  // what happens next.
  return Fed(c, c->assembler_.Feed(data, size, [this, c](const uint8_t* packet, size_t length) {
    return Handle(c, packet, length);
  }));
}

PacketAssembler::Verdict RoomServer::Handle(Connection* c, const uint8_t* packet, size_t size) {
  switch (Dispatch(c, packet, size)) {
    case Next::kContinue: return PacketAssembler::Verdict::kContinue;
    case Next::kHold: return PacketAssembler::Verdict::kHold;
    case Next::kStop: break;
  }
  return PacketAssembler::Verdict::kStop;
}

RoomServer::Next RoomServer::Fed(Connection* c, PacketAssembler::Status status) {
  switch (status) {
    case PacketAssembler::Status::kOk:
      return Next::kContinue;
    case PacketAssembler::Status::kStopped:
      return Next::kStop;
    case PacketAssembler::Status::kHeld:
      return Next::kHold;
    case PacketAssembler::Status::kTooLarge:
      // A packet longer than the assembler accepts closes the connection, or takes it out of its
      // room.
      platform::Trace("包太大：%d\n", c->assembler_.RejectedLength());
      return RefusePacket(c);
  }
  return Next::kStop;
}

void RoomServer::ResumeHeld(Connection* c) {
  // held_ is cleared before Resume, so Received() no longer parks new bytes, and the kept packets
  // are dispatched in the order they came.
  c->held_ = false;
  c->ResumeReading();
  Fed(c, c->assembler_.Resume([this, c](const uint8_t* packet, size_t length) { return Handle(c, packet, length); }));
}

void RoomServer::PeerClosed(Connection* c) {
  // The count is dropped first. A member or a linked connection goes through Leave, which frees
  // it; a connection outside any room is unlisted and freed.
  Uncount(c);
  if (c->room_) {
    Leave(c);
  } else {
    pending_.remove(c);
    Free(c);
  }
}

void RoomServer::FlushQueued() {
  std::vector<Connection*> batch;
  // queued_ is swapped out first, so a Flush that queues more lands in a fresh list. dirty_ is
  // cleared before Flush, so such a connection is listed again.
  batch.swap(queued_);
  for (Connection* c : batch) {
    c->dirty_ = false;
    c->Flush();
  }
  // Keep the list's storage for the next event.
  batch.clear();
  if (queued_.empty()) queued_.swap(batch);
}

void RoomServer::MarkQueued(Connection* c) {
  // dirty_ keeps a connection in queued_ at most once between flushes.
  if (c->dirty_) return;
  c->dirty_ = true;
  queued_.push_back(c);
}

RoomServer::Next RoomServer::Dispatch(Connection* c, const uint8_t* packet, size_t size) {
  const uint8_t* body = packet + kPacketHeaderSize;
  const size_t length = size - kPacketHeaderSize;
  switch (protocol::PacketTypeOf(packet)) {
    case protocol::kDownloadRequest: return Download(c, body, length);
    case protocol::kLogin: return Join(c, body, length);
    case protocol::kTransferGreeting: return Link(c, body, length);
    default: break;
  }
  // Outside a room, a room packet only stops reading and the connection stays listed; any other
  // type closes it.
  if (!c->room_) return IsRoomPacket(protocol::PacketTypeOf(packet)) ? Stop(c->processing_) : RefusePacket(c);
  // A viewer's packet that ViewerMay refuses is dropped, and the connection stays.
  if (IsViewer(c) && !ViewerMay(c, packet, size)) {
    platform::Trace("packet 0x%02x of viewer %u dropped\n", protocol::PacketTypeOf(packet), c->memberNumber_);
    // The end of an upload is still answered, so that the viewer's window does not
    // wait for it: nothing was stored.
    if (protocol::PacketTypeOf(packet) == protocol::kFileEnd) c->Queue(packet, size);
    return Next::kContinue;
  }
  switch (protocol::PacketTypeOf(packet)) {
    case protocol::kAction:
    case protocol::kRoomText:
    case protocol::kFileWithdrawn:
    case protocol::kAnnouncement:
      Relay(c, packet, size);
      break;
    case protocol::kAddressedAction:
      // The first two body bytes name the member it is for, read by Apply; a shorter packet is
      // dropped silently.
      if (size >= kPacketHeaderSize + 2) Relay(c, packet, size, true);
      break;
    case protocol::kFileHeader: UploadStart(c, body, length); break;
    case protocol::kFileData: UploadData(c, body, length); break;
    case protocol::kFileEnd: UploadEnd(c, packet, size); break;
    default:
      // Any other type ends the connection, and a member leaves its room.
      return RefusePacket(c);
  }
  return Next::kContinue;
}

RoomServer::Next RoomServer::RefusePacket(Connection* c) {
  // A connection in a room goes through Leave, so the room is told of a member's end; otherwise it
  // is unlisted and freed.
  if (c->room_) {
    Leave(c);
  } else {
    pending_.remove(c);
    Free(c);
  }
  return Next::kStop;
}

// A connection that already belongs to a room, or waits to, keeps its place: a
// further join, link or download request on it is ignored, so it is never
// listed twice nor freed while listed.

RoomServer::Next RoomServer::Download(Connection* c, const uint8_t* body, size_t length) {
  if (c->room_) return Next::kContinue;
  protocol::DownloadRequest request = protocol::ParseDownloadRequest(body, length);
  pending_.remove(c);
  Uncount(c);
  // The descriptor is taken from the connection before Free and handed to startDownload_ with the
  // request's size and name; without a starter it is closed here.
  const int fd = c->DetachTransport();
  Free(c);
  if (fd >= 0) {
    if (startDownload_) startDownload_(fd, request.expectedSize, std::move(request.name));
    else ::close(fd);
  }
  return Next::kStop;
}

RoomServer::Next RoomServer::Join(Connection* c, const uint8_t* body, size_t length) {
  if (c->room_) return Next::kContinue;
  const std::optional<uint16_t> roomNumber = protocol::ParseLoginRoom(body, length);
  if (!roomNumber) return Stop(c->processing_);
  // The number given here goes back to the cluster through Free if the login never becomes a
  // member.
  c->memberNumber_ = cluster_->NumberAtLogin();
  // With tokens the token comes first, so that a stranger learns nothing of the
  // rooms.
  uint16_t flags = protocol::kMemberOpen;
  if (tokens_) {
    const std::optional<uint16_t> admitted =
        CheckToken(c->memberNumber_, *roomNumber, protocol::ParseLoginAccount(body, length));
    if (!admitted) return Refuse(c, *roomNumber, protocol::kRefusedNotAdmitted);
    flags = *admitted;
  }
  Room* room = FindRoom(*roomNumber);
  if (!room) return Refuse(c, *roomNumber, protocol::kRefusedNoSuchRoom);
  if (room->MemberCount() >= Room::kCapacity) return Refuse(c, *roomNumber, protocol::kRefusedRoomFull);
  const std::optional<uint64_t> key = RandomNonZero64();
  // Without a random key the connection is dropped with no reply.
  if (!key) {
    pending_.remove(c);
    Free(c);
    return Next::kStop;
  }
  c->linkKey_ = *key;
  // Only the digest of the key goes into the admission, so other servers can check a link without
  // the key.
  c->linkDigest_ = LinkKeyDigest(*key);
  c->memberFlags_ = flags;
  c->ticket_ = nextTicket_++;
  c->joiningRoom_ = *roomNumber;
  // joining_ finds this login by its ticket when the join comes back in ApplyJoin, or when
  // RefuseAdmission names it.
  joining_.emplace(c->ticket_, c);
  cluster_->Admit(*room, Admission{c->ticket_, c->memberNumber_, flags, c->linkDigest_});
  // A single server answers at once; a cluster later, and the connection reads
  // nothing more until then.
  if (c->released_) return Next::kStop;
  if (c->room_) return Next::kContinue;
  c->held_ = true;
  return Next::kHold;
}

RoomServer::Next RoomServer::Refuse(Connection* c, uint16_t room, uint16_t reason) {
  platform::Trace("login %u to room %u refused: reason %u\n", c->memberNumber_, room, reason);
  // A refusal carries member number 0 and the reason.
  const std::vector<uint8_t> reply = protocol::BuildLoginReply(0, "", room, reason);
  PacketBuilder refusal(protocol::kLoginReply, reply.size());
  c->Queue(refusal.Bytes(reply.data(), reply.size()).Finish());
  // The reply is flushed at once because the connection is freed on the next lines.
  c->Flush();
  pending_.remove(c);
  Free(c);
  return Next::kStop;
}

void RoomServer::RefuseAdmission(uint64_t ticket, uint16_t reason) {
  auto it = joining_.find(ticket);
  // A ticket no longer listed belongs to a login that already went; Refuse's Free erases a listed
  // one.
  if (it == joining_.end()) return;
  Connection* c = it->second;
  Refuse(c, c->joiningRoom_, reason);
}

std::optional<uint16_t> RoomServer::CheckToken(uint32_t member, uint16_t room, std::string_view account) const {
  // The token itself is never traced: whoever reads the trace could use it.
  const JoinTokenKey::Result result = tokens_->key.Verify(account, tokens_->clock());
  if (result.error != TokenError::kNone) {
    platform::Trace("login %u to room %u: token refused: %s\n", member, room, TokenErrorText(result.error));
    return std::nullopt;
  }
  const JoinClaims& claims = result.claims;
  // A token for another room is refused even when it is otherwise valid. A presenter gets
  // kMemberPresenter; a viewer whose token allows drawing gets kMemberViewer | kMemberMayDraw.
  const bool presenter = claims.role == TokenRole::kPresenter;
  const std::string name = TraceText(claims.name);
  if (claims.room != room) {
    platform::Trace("login %u to room %u: token of \"%s\" is for room %u\n", member, room, name.c_str(),
                    claims.room);
    return std::nullopt;
  }
  platform::Trace("login %u to room %u: \"%s\" admitted as %s%s\n", member, room, name.c_str(),
                  presenter ? "presenter" : "viewer", !presenter && claims.draw ? " who may draw" : "");
  if (presenter) return protocol::kMemberPresenter;
  return static_cast<uint16_t>(protocol::kMemberViewer | (claims.draw ? protocol::kMemberMayDraw : 0));
}

Connection* RoomServer::FindMember(const Room& room, uint32_t number) const {
  // Only members connected to this server are searched, not linked connections or members of other
  // servers.
  for (Connection* m : room.members)
    if (m->memberNumber_ == number) return m;
  return nullptr;
}

RoomServer::Next RoomServer::Link(Connection* c, const uint8_t* body, size_t length) {
  if (c->room_) return Next::kContinue;
  const std::optional<protocol::TransferGreeting> greeting = protocol::ParseTransferGreeting(body, length);
  if (!greeting) return Stop(c->processing_);
  Room* room = FindRoom(greeting->room);
  if (!room) {
    // No longer counted; it stays pending so that its close still frees it.
    Uncount(c);
    return Stop(c->processing_);
  }
  // The member may be on this server or on another one of the cluster, which
  // tells the others only a digest of its key.
  const uint32_t number = greeting->member;
  uint16_t flags = 0;
  bool keyMatches = false;
  // A local member's key is compared whole. A remote member's is compared by digest, and a zero
  // key never matches there.
  if (const Connection* member = FindMember(*room, number)) {
    flags = member->memberFlags_;
    keyMatches = greeting->linkKey == member->linkKey_;
  } else if (auto remote = room->remote.find(number); remote != room->remote.end()) {
    flags = remote->second.flags;
    keyMatches = greeting->linkKey != 0 && LinkKeyDigest(greeting->linkKey) == remote->second.linkDigest;
  } else {
    return Stop(c->processing_);
  }
  // Without tokens a greeting without a key links, as it always did: an open room
  // trusts everyone. A key, when there is one, must be the member's.
  if (greeting->linkKey != 0 ? !keyMatches : tokens_ != nullptr)
    return CloseLink(c, greeting->linkKey != 0 ? "wrong link key" : "no link key");
  // Only the member's links to this server are counted against maxLinksPerMember.
  const size_t links = static_cast<size_t>(std::count_if(
      room->secondaries.begin(), room->secondaries.end(), [number](const Connection* s) { return s->memberNumber_ == number; }));
  if (links >= limits_.maxLinksPerMember) return CloseLink(c, "too many links");
  pending_.remove(c);
  // A link takes the member's number and flags, so its packets are judged and published as the
  // member's, marked fromLink.
  c->room_ = room;
  c->role_ = Connection::Role::kSecondary;
  c->memberNumber_ = number;
  c->memberFlags_ = flags;
  room->secondaries.push_back(c);
  return Next::kContinue;
}

RoomServer::Next RoomServer::CloseLink(Connection* c, const char* why) {
  platform::Trace("link to member %u closed: %s\n", c->memberNumber_, why);
  pending_.remove(c);
  Free(c);
  return Next::kStop;
}

void RoomServer::AddMember(Connection* c, Room& room, uint32_t number, uint16_t flags) {
  // The login leaves pending_ here, so ExpirePending no longer closes it.
  pending_.remove(c);
  c->memberNumber_ = number;
  c->memberFlags_ = flags;
  const std::vector<uint8_t> reply = protocol::BuildLoginReply(
      c->memberNumber_, "nick", static_cast<uint16_t>(room.Number()), c->memberFlags_, c->linkKey_);
  PacketBuilder welcome(protocol::kLoginReply, reply.size());
  // The welcome, which carries the link key, is queued before anything of the room, so the client
  // has its number first.
  c->Queue(welcome.Bytes(reply.data(), reply.size()).Finish());
  c->room_ = &room;
  c->role_ = Connection::Role::kMember;
  room.members.push_back(c);
  c->KeepAlive();
  PacketBuilder baseUrl(protocol::kBaseUrl, 1);
  c->Queue(baseUrl.Zeros(1).Finish());
  TellRoom(c, room);
}

void RoomServer::TellRoom(Connection* c, const Room& room) {
  for (const FileRecord& record : room.files) c->Queue(Announcement(record));
  // The saved action state is sent only when the send queue has room for the whole packet.
  if (room.HasSavedState() && c->sendQueue_.Room() >= kPacketHeaderSize + room.savedState.size()) {
    PacketBuilder state(protocol::kAction, room.savedState.size());
    c->Queue(state.Bytes(room.savedState.data(), room.savedState.size()).Finish());
  }
  if (!room.savedPacket.empty()) c->Queue(room.savedPacket);
}

void RoomServer::Leave(Connection* c) {
  Room& room = *c->room_;
  // Free comes before cluster_->Leave, and the number is already in room.leaving, so ApplyLeave
  // tells the others and frees nothing twice.
  if (c->role_ == Connection::Role::kMember) {
    // The others hear of it, and what only stood for the member goes, when its
    // leave comes round in the room's order.
    RemoveFrom(room.members, c);
    const uint32_t number = c->memberNumber_;
    room.leaving.push_back({number, c->memberFlags_, false});
    Free(c);
    cluster_->Leave(room, number);
  } else {
    // A linked connection is not a member: its end tells the room nothing.
    RemoveFrom(room.secondaries, c);
    Free(c);
  }
}

void RoomServer::EmptyRoom(Room& room) {
  // Everything goes: saved state and page, links and every record, including stored files.
  room.ClearSavedState();
  room.savedPacket.clear();
  // The links are moved out before any is freed, so none is freed while listed.
  std::vector<Connection*> secondaries = std::move(room.secondaries);
  room.secondaries.clear();
  for (Connection* c : secondaries) Free(c);
  while (!room.files.empty()) RemoveRecord(room, room.files.begin());
}

void RoomServer::Broadcast(Room& room, uint32_t except, const uint8_t* packet, size_t size) {
  // `except` 0 reaches every member: callers pass 0 for a packet from a link, so the member behind
  // the link hears it too.
  for (Connection* m : room.members)
    if (m->memberNumber_ != except) m->Queue(packet, size);
}

std::vector<uint8_t> RoomServer::Announcement(const FileRecord& record) const {
  const protocol::DocumentAnnouncement fields{
      std::string(TextAt(record.name.data(), record.name.size())), record.owner, record.view,
      record.size, record.serverName};
  // The short name fits its field (it was cut or read from it); a server name too
  // long for one packet cannot be announced.
  const auto body = protocol::EncodeAnnouncement(fields, protocol::AnnouncementForm::kCompact);
  // An empty result means the record cannot be announced.
  if (!body || body->size() > protocol::kMaxPayload) return {};
  PacketBuilder announcement(protocol::kAnnouncement, body->size());
  return announcement.Bytes(body->data(), body->size()).Finish();
}

void RoomServer::Relay(Connection* c, const uint8_t* packet, size_t size, bool addressed) {
  // Nothing is applied here: the event is published, and Apply carries it out when it comes round
  // in the room's order.
  RoomEvent event;
  event.kind = addressed ? RoomEvent::Kind::kAddressed : RoomEvent::Kind::kRelay;
  event.member = c->memberNumber_;
  event.fromLink = c->role_ == Connection::Role::kSecondary;
  event.packet = std::string_view(reinterpret_cast<const char*>(packet), size);
  cluster_->Publish(*c->room_, event);
}

void RoomServer::UploadStart(Connection* c, const uint8_t* body, size_t length) {
  const std::optional<protocol::FileHeader> header = protocol::ParseFileHeader(body, length);
  if (!header) return;
  const uint32_t owner = header->owner;
  const uint32_t view = header->viewNumber;
  const uint32_t fileSize = header->size;
  const std::string& clientName = header->name;
  // An upload with view 0 is ignored, and so is a header while this connection's upload is still
  // open.
  if (view == 0 || c->uploadFd_ >= 0) return;
  if (fileSize > limits_.maxUploadBytes) {
    platform::Trace("upload of %u bytes refused (at most %u)\n", fileSize, limits_.maxUploadBytes);
    return;
  }
  if (!MayOwnAs(Sender{c->memberNumber_, c->memberFlags_}, owner, "upload")) return;
  Room& room = *c->room_;
  const std::optional<std::string> storedName = NewStoredFileName(FileExtension(clientName));
  // A stored name longer than NAME_MAX cannot name a file.
  if (!storedName || storedName->size() > NAME_MAX) return;
  const std::string& stored = *storedName;
  const std::string serverName = ServerFileName(stored, fileSize);
  // Unfinished uploads count here, so several uploads at once cannot pass the room's limits.
  if (!MayKeep(room, c->memberNumber_, AnnouncementBytes(serverName.size()), "upload", true)) return;
  // The bytes go to a file of their own until the upload ends, so that a stored
  // file of the same name stays whole for the downloads that read it meanwhile.
  std::string partial;
  const int fd = storage_->CreatePartial(&partial);
  if (fd < 0) return;
  FileRecord record;
  record.id = nextRecord_++;
  record.name = MakeRecordName(clientName);
  record.owner = owner;
  record.view = view;
  record.size = fileSize;
  record.storedName = stored;
  record.serverName = serverName;
  record.partialName = std::move(partial);
  record.keeper = c->memberNumber_;
  c->uploadFd_ = fd;
  c->uploadRecord_ = record.id;
  c->uploadDeclared_ = fileSize;
  c->uploadWritten_ = 0;
  const std::vector<uint8_t> acknowledgement =
      protocol::BuildFileHeader({owner, view, fileSize, record.serverName});
  PacketBuilder reply(protocol::kFileHeader, acknowledgement.size());
  reply.Bytes(acknowledgement.data(), acknowledgement.size());
  // The record waits in room.uploading until UploadEnd publishes it or an abort removes it.
  room.uploading.push_back(std::move(record));
  c->Queue(reply.Finish());
}

void RoomServer::UploadData(Connection* c, const uint8_t* body, size_t length) {
  if (c->uploadFd_ < 0) return;
  // More than was declared: the upload is abandoned rather than stored long.
  if (c->uploadWritten_ + length > c->uploadDeclared_) {
    platform::Trace("upload longer than its declared %u bytes dropped\n", c->uploadDeclared_);
    AbortUpload(c);
    return;
  }
  if (!platform::WriteAll(c->uploadFd_, body, length)) {
    platform::Trace("upload write error:%d\n", errno);
    AbortUpload(c);
    return;
  }
  c->uploadWritten_ += length;
}

void RoomServer::UploadEnd(Connection* c, const uint8_t* packet, size_t size) {
  Room& room = *c->room_;
  if (c->uploadFd_ >= 0) {
    ::close(c->uploadFd_);
    c->uploadFd_ = -1;
  }
  if (c->uploadRecord_ != 0) {
    const uint64_t id = c->uploadRecord_;
    c->uploadRecord_ = 0;
    auto upload = std::find_if(room.uploading.begin(), room.uploading.end(),
                               [id](const FileRecord& r) { return r.id == id; });
    if (upload != room.uploading.end()) {
      // An upload that ended short is dropped, and so is one whose file could not be published
      // under its stored name.
      if (c->uploadWritten_ != c->uploadDeclared_) {
        // Shorter than declared: nobody could download it under its name.
        platform::Trace("upload of %llu bytes instead of %u dropped\n",
                        static_cast<unsigned long long>(c->uploadWritten_), c->uploadDeclared_);
        storage_->RemovePartial(upload->partialName);
        room.uploading.erase(upload);
      } else if (storage_->Publish(upload->partialName, upload->storedName)) {
        FileRecord record = std::move(*upload);
        room.uploading.erase(upload);
        record.partialName.clear();
        RoomEvent stored;
        stored.kind = RoomEvent::Kind::kStored;
        stored.member = c->memberNumber_;
        // stored.record points at a FileRecord that lives only until this block ends.
        stored.record = &record;
        cluster_->Publish(room, stored);
      } else {
        storage_->RemovePartial(upload->partialName);
        room.uploading.erase(upload);
      }
    }
  }
  // The client's end packet is sent back in every case, stored or not.
  c->Queue(packet, size);
}

// ---------------------------------------------------------------- the room's order

RoomServer::Sender RoomServer::SenderOf(const Room& room, uint32_t number) const {
  // Flags are looked up among local members, then members of other servers, then members whose
  // leave is still on its way.
  if (const Connection* m = FindMember(room, number)) return {number, m->memberFlags_};
  if (auto it = room.remote.find(number); it != room.remote.end()) return {number, it->second.flags};
  for (const Room::Leaving& l : room.leaving)
    if (l.number == number) return {number, l.flags};
  // Gone before its event came round (its server was taken for dead): no rights
  // beyond its own records.
  return {number, protocol::kMemberViewer};
}

void RoomServer::Apply(Room& room, const RoomEvent& event, Delivery delivery) {
  // kToRoom changes only the room's records, kToMembers only tells the members here, and any other
  // delivery does both.
  const bool toMembers = delivery != Delivery::kToRoom;
  const bool toRoom = delivery != Delivery::kToMembers;
  switch (event.kind) {
    case RoomEvent::Kind::kRelay:
      ApplyRelay(room, event, toMembers, toRoom);
      break;
    case RoomEvent::Kind::kAddressed:
      // An addressed packet reaches only the member here whose number is in its first two body
      // bytes; the room itself is not changed.
      if (toMembers && event.packet.size() >= kPacketHeaderSize + 2) {
        const auto* packet = reinterpret_cast<const uint8_t*>(event.packet.data());
        if (Connection* m = FindMember(room, DecodeU16(packet + kPacketHeaderSize)))
          m->Queue(packet, event.packet.size());
      }
      break;
    case RoomEvent::Kind::kStored:
      // A kStored event without a record is ignored.
      if (event.record) ApplyStored(room, event, toMembers, toRoom);
      break;
    case RoomEvent::Kind::kJoin:
      ApplyJoin(room, event);
      break;
    case RoomEvent::Kind::kLeave:
      ApplyLeave(room, event.member, toMembers, toRoom);
      break;
  }
}

void RoomServer::ApplyJoin(Room& room, const RoomEvent& event) {
  // A join from this server whose ticket is still listed turns the held login into a member now.
  if (event.node == cluster_->NodeId()) {
    auto it = joining_.find(event.serial);
    if (it != joining_.end()) {
      Connection* c = it->second;
      joining_.erase(it);
      c->ticket_ = 0;
      room.remote.erase(event.member);  // listed by a state read meanwhile
      AddMember(c, room, event.member, c->memberFlags_);
      // The bytes the login sent while it waited are dispatched now.
      if (c->held_) ResumeHeld(c);
      return;
    }
    // A join this server already made, told again.
    if (FindMember(room, event.member)) return;
    // The login went away before its number came: the number leaves at once.
    room.leaving.push_back({event.member, event.flags, false});
    cluster_->Leave(room, event.member);
    return;
  }
  // A member of another server is listed by number, replacing any earlier entry.
  room.remote[event.member] = RemoteMember{event.node, event.flags, event.linkDigest};
}

void RoomServer::ApplyLeave(Room& room, uint32_t number, bool toMembers, bool toRoom) {
  bool tell = false;
  auto leaving = std::find_if(room.leaving.begin(), room.leaving.end(),
                              [number](const Room::Leaving& l) { return l.number == number; });
  if (leaving != room.leaving.end()) {
    // One of ours: the members here hear of it once, even when they were told
    // ahead of the order; it counts in the room until its turn.
    tell = toMembers && !leaving->told;
    // With both deliveries the leaving entry goes; with members only, it stays marked as told
    // until the room's turn.
    if (toRoom) room.leaving.erase(leaving);
    else leaving->told = true;
  } else if (Connection* m = FindMember(room, number)) {
    // Taken out of the room elsewhere (its server was taken for dead while it was
    // cut off): it is closed here too.
    platform::Trace("member %u of room %d closed: the cluster took it out\n", number, room.Number());
    RemoveFrom(room.members, m);
    Free(m);
    tell = toMembers;
  } else if (room.remote.count(number)) {
    tell = toMembers;
    if (toRoom) room.remote.erase(number);
  }
  if (tell) {
    PacketBuilder left(protocol::kMemberLeft, 4);
    // Member 0 is passed as `except`, so every member here hears it.
    const auto& notice = left.U32(number).Finish();
    Broadcast(room, 0, notice.data(), notice.size());
  }
  // Its links go with it.
  std::vector<Connection*> links;
  // The member's links are closed on either delivery.
  for (Connection* s : room.secondaries)
    if (s->memberNumber_ == number) links.push_back(s);
  for (Connection* s : links) {
    RemoveFrom(room.secondaries, s);
    Free(s);
  }
  if (!toRoom) return;
  // The documents it announced without storing them go too (so that members who
  // come and go cannot fill the room's records). Its stored uploads stay for the
  // others.
  for (auto it = room.files.begin(); it != room.files.end();) {
    // Only records without a stored file go; an empty storedName marks a bare announcement.
    if (it->keeper == number && it->storedName.empty()) it = room.files.erase(it);
    else ++it;
  }
  // A room with no members left loses its state and files.
  if (room.MemberCount() == 0) EmptyRoom(room);
}

void RoomServer::ApplyRelay(Room& room, const RoomEvent& event, bool toMembers, bool toRoom) {
  const auto* packet = reinterpret_cast<const uint8_t*>(event.packet.data());
  const size_t size = event.packet.size();
  if (size < kPacketHeaderSize) return;
  switch (protocol::PacketTypeOf(packet)) {
    case protocol::kAction:
      ApplyAction(room, event, toMembers, toRoom);
      return;
    case protocol::kRoomText:
      // Room text is kept, then broadcast below; actions, withdrawals and announcements broadcast
      // through their own methods, and other types are dropped.
      if (toRoom) room.text = std::string(TextAt(packet + kPacketHeaderSize, size - kPacketHeaderSize));
      break;
    case protocol::kFileWithdrawn:
      ApplyWithdrawal(room, event, toMembers, toRoom);
      return;
    case protocol::kAnnouncement:
      ApplyAnnouncement(room, event, toMembers, toRoom);
      return;
    default:
      return;
  }
  if (toMembers) Broadcast(room, event.fromLink ? 0 : event.member, packet, size);
}

void RoomServer::ApplyAction(Room& room, const RoomEvent& event, bool toMembers, bool toRoom) {
  const auto* packet = reinterpret_cast<const uint8_t*>(event.packet.data());
  const size_t size = event.packet.size();
  const uint8_t* body = packet + kPacketHeaderSize;
  if (const auto header = protocol::ParseActionHeader(body, size - kPacketHeaderSize)) {
    const uint16_t view = header->viewNumber;
    const uint16_t owner = header->owner;
    // Records are matched on the low 16 bits of owner and view, so a record of owner 0x10005
    // matches owner 5. A close that names a record the sender may not remove is dropped; a close
    // that names none goes on and abandons a matching upload.
    if (header->code == protocol::kActionCloseDocument) {
      // The close of a document whose record the sender may not remove is not
      // passed on either: the others keep it open.
      const Sender sender = SenderOf(room, event.member);
      bool named = false;
      auto removed = room.files.end();
      for (auto it = room.files.begin(); it != room.files.end(); ++it) {
        if ((it->owner & 0xFFFF) != owner || (it->view & 0xFFFF) != view) continue;
        named = true;
        if (MayRemove(sender, *it)) {
          removed = it;
          break;
        }
      }
      if (named && removed == room.files.end()) {
        platform::Trace("close of document %u/%u by member %u dropped: not its own\n", owner, view, event.member);
        return;
      }
      if (toRoom) {
        if (removed != room.files.end()) RemoveRecord(room, removed);
        else AbandonUpload(room, sender, owner, view);
        // The saved state holds the view in bytes 2 and 3 and the owner in bytes 4 and 5; a close
        // of that document clears it.
        if (room.HasSavedState() && DecodeU16(room.savedState.data() + 2) == view &&
            DecodeU16(room.savedState.data() + 4) == owner)
          room.ClearSavedState();
      }
    } else if (header->code == protocol::kActionNewDocument) {
      // The first savedState.size() body bytes of a new document are kept for later joiners.
      if (toRoom) std::copy(body, body + room.savedState.size(), room.savedState.begin());
    } else if (header->code == protocol::kActionPageTurn && size < 100) {
      // A page turn under 100 bytes is kept whole, to be sent to later joiners.
      if (toRoom) room.savedPacket.assign(packet, packet + size);
    }
  }
  if (toMembers) Broadcast(room, event.fromLink ? 0 : event.member, packet, size);
}

void RoomServer::AbandonUpload(Room& room, const Sender& sender, uint16_t owner, uint16_t view) {
  for (const FileRecord& upload : room.uploading) {
    // Only the first upload that matches and that the sender may remove is looked at.
    if ((upload.owner & 0xFFFF) != owner || (upload.view & 0xFFFF) != view || !MayRemove(sender, upload)) continue;
    const uint64_t id = upload.id;
    // The connection writing it may be a link or a member; AbortUpload removes its partial file
    // and record.
    for (auto* list : {&room.secondaries, &room.members})
      for (Connection* c : *list)
        if (c->uploadRecord_ == id) {
          AbortUpload(c);
          return;
        }
    return;
  }
}

void RoomServer::ApplyWithdrawal(Room& room, const RoomEvent& event, bool toMembers, bool toRoom) {
  const auto* packet = reinterpret_cast<const uint8_t*>(event.packet.data());
  const size_t size = event.packet.size();
  const std::string_view text = TextAt(packet + kPacketHeaderSize, size - kPacketHeaderSize);
  // The text is the server name, CRLF, then the owner in decimal: "a.pdf\r\n12" names a.pdf of
  // owner 12. Without a match it is still passed on and nothing is removed.
  const size_t cut = text.find("\r\n");
  auto record = room.files.end();
  if (cut != std::string_view::npos) {
    const std::string_view serverName = text.substr(0, cut);
    const uint32_t owner = ParseDecimal(text.substr(cut + 2));
    record = std::find_if(room.files.begin(), room.files.end(), [&](const FileRecord& r) {
      return r.owner == owner && r.serverName == serverName;
    });
  }
  if (record != room.files.end() && !MayRemove(SenderOf(room, event.member), *record)) {
    platform::Trace("withdrawal by member %u dropped: not its own\n", event.member);
    return;
  }
  if (toMembers) Broadcast(room, event.fromLink ? 0 : event.member, packet, size);
  if (toRoom && record != room.files.end()) RemoveRecord(room, record);
}

void RoomServer::ApplyAnnouncement(Room& room, const RoomEvent& event, bool toMembers, bool toRoom) {
  const auto* packet = reinterpret_cast<const uint8_t*>(event.packet.data());
  const size_t size = event.packet.size();
  const uint8_t* body = packet + kPacketHeaderSize;
  const size_t length = size - kPacketHeaderSize;
  bool complete = false;
  const protocol::DocumentAnnouncement announced = protocol::DecodeAnnouncement(body, length, &complete);
  // An announcement that does not decode whole is passed on but not kept.
  if (complete) {
    // What the room cannot keep is not passed on either, so that every member
    // and every later joiner knows the same documents.
    if (announced.path.size() > limits_.maxRecordPath || HasLineBreak(announced.path)) {
      platform::Trace("announcement with a path of %zu bytes refused\n", announced.path.size());
      return;
    }
    if (!MayOwnAs(SenderOf(room, event.member), announced.owner, "announcement")) return;
    // Unfinished uploads are not counted here, since they belong to this server alone.
    if (!MayKeep(room, event.member, AnnouncementBytes(announced.path.size()), "announcement", false)) return;
    if (toRoom) {
      FileRecord record;
      record.id = nextRecord_++;
      std::copy(announced.shortName.begin(), announced.shortName.end(), record.name.begin());
      record.owner = announced.owner;
      record.view = announced.viewNumber;
      record.size = announced.size;
      record.serverName = announced.path;
      record.keeper = event.member;
      room.files.push_back(std::move(record));
    }
  }
  if (toMembers) Broadcast(room, event.fromLink ? 0 : event.member, packet, size);
}

void RoomServer::ApplyStored(Room& room, const RoomEvent& event, bool toMembers, bool toRoom) {
  const FileRecord& stored = *event.record;
  // From another server through Redis: only a name a server makes, of a length
  // a record may have.
  if (!IsStoredFileName(stored.storedName) || stored.serverName.size() > limits_.maxRecordPath) {
    platform::Trace("stored upload of member %u in room %d refused: not a stored name\n", event.member, room.Number());
    return;
  }
  if (toRoom) {
    if (!MayKeep(room, stored.keeper, AnnouncementBytes(stored.serverName.size()), "upload", false)) {
      storage_->RemoveStored(stored.storedName);
      return;
    }
    // A new upload of the same document (the window sends its shared picture
    // again and again) replaces the earlier one. A download that has the old
    // file open keeps reading it.
    const Sender sender = SenderOf(room, event.member);
    // Here owner and view are compared in full, unlike the 16-bit match of a close.
    for (auto it = room.files.begin(); it != room.files.end();) {
      const bool replaced = !it->storedName.empty() && it->owner == stored.owner && it->view == stored.view &&
                            MayRemove(sender, *it);
      if (replaced) RemoveRecord(room, it++);
      else ++it;
    }
    room.files.push_back(stored);
    // Record ids are given by this server, so the copy gets a new one.
    room.files.back().id = nextRecord_++;
  }
  if (toMembers) {
    const std::vector<uint8_t> announcement = Announcement(stored);
    // The uploader already had its header acknowledged, so only the others are sent the
    // announcement.
    for (Connection* m : room.members)
      if (m->memberNumber_ != event.member) m->Queue(announcement);
  }
}

RoomState RoomServer::StateOf(const Room& room) const {
  RoomState state;
  state.text = room.text;
  state.savedState = room.savedState;
  state.savedPacket = room.savedPacket;
  for (const Connection* m : room.members)
    state.members.push_back({m->memberNumber_, cluster_->NodeId(), m->memberFlags_, m->linkDigest_});
  for (const auto& [number, m] : room.remote) state.members.push_back({number, m.node, m.flags, m.linkDigest});
  // Those of ours whose leave is on its way are still in the room.
  for (const Room::Leaving& l : room.leaving) state.members.push_back({l.number, cluster_->NodeId(), l.flags, 0});
  state.files = room.files;
  return state;
}

void RoomServer::Reload(Room& room, RoomState state, bool tellChanges) {
  // What the members here were told already, to tell them only the rest.
  std::set<std::pair<std::string, uint32_t>> known;
  // Records are known by server name and owner, so a record that Reload keeps is not announced
  // again.
  for (const FileRecord& record : room.files) known.emplace(record.serverName, record.owner);
  const bool newState = state.savedState != room.savedState;
  const bool newPage = state.savedPacket != room.savedPacket;
  room.text = std::move(state.text);
  room.savedState = state.savedState;
  room.savedPacket = std::move(state.savedPacket);
  room.files = std::move(state.files);
  // What a server would not have kept is not taken from Redis either.
  room.files.remove_if([this](const FileRecord& record) {
    return (!record.storedName.empty() && !IsStoredFileName(record.storedName)) ||
           record.serverName.size() > limits_.maxRecordPath;
  });
  // Ids are local to this server, so every record read gets a new one.
  for (FileRecord& record : room.files) record.id = nextRecord_++;
  room.remote.clear();
  for (const MemberEntry& m : state.members) {
    // Members here and those whose leave is on its way are kept as they are; only the rest are
    // listed as remote.
    if (FindMember(room, m.number) || std::any_of(room.leaving.begin(), room.leaving.end(),
                                                  [&m](const Room::Leaving& l) { return l.number == m.number; }))
      continue;
    room.remote[m.number] = RemoteMember{m.node, m.flags, m.linkDigest};
  }
  if (!tellChanges) return;
  for (Connection* c : room.members) {
    for (const FileRecord& record : room.files)
      if (!known.count({record.serverName, record.owner})) c->Queue(Announcement(record));
    if (newState && room.HasSavedState()) {
      PacketBuilder saved(protocol::kAction, room.savedState.size());
      c->Queue(saved.Bytes(room.savedState.data(), room.savedState.size()).Finish());
    }
    if (newPage && !room.savedPacket.empty()) c->Queue(room.savedPacket);
  }
}

bool RoomServer::MayKeep(const Room& room, uint32_t keeper, size_t announcementBytes, const char* what,
                         bool withUploads) const {
  size_t kept = 0, bytes = announcementBytes, records = room.files.size();
  for (const FileRecord& record : room.files) {
    if (record.keeper == keeper) ++kept;
    bytes += AnnouncementBytes(record.serverName.size());
  }
  if (withUploads) {
    records += room.uploading.size();
    for (const FileRecord& record : room.uploading) {
      if (record.keeper == keeper) ++kept;
      bytes += AnnouncementBytes(record.serverName.size());
    }
  }
  const char* full = nullptr;
  // Limits are checked room first, then member, then bytes. A count that has already reached its
  // limit refuses: with maxRecordsPerRoom 3 and three records, a fourth is refused.
  if (records >= limits_.maxRecordsPerRoom) full = "records of the room";
  else if (kept >= limits_.maxRecordsPerMember) full = "records of the member";
  else if (bytes > limits_.maxRoomAnnouncementBytes) full = "announcement bytes of the room";
  if (!full) return true;
  platform::Trace("%s of member %u in room %d refused: %s at the limit\n", what, keeper, room.Number(), full);
  return false;
}

bool RoomServer::ViewerMay(const Connection* c, const uint8_t* packet, size_t size) const {
  const uint8_t* body = packet + kPacketHeaderSize;
  size_t length = size - kPacketHeaderSize;
  switch (protocol::PacketTypeOf(packet)) {
    case protocol::kAddressedAction:
      // An addressed action is judged by the action after its two-byte member number.
      if (length < 2) return false;
      body += 2;
      length -= 2;
      [[fallthrough]];
    case protocol::kAction: {
      const auto header = protocol::ParseActionHeader(body, length);
      return header && IsDrawingMessage(header->code) && (c->memberFlags_ & protocol::kMemberMayDraw) != 0;
    }
    case protocol::kFileHeader:
    case protocol::kFileData:
    case protocol::kFileEnd:
    case protocol::kRoomText:
    case protocol::kFileWithdrawn:
    case protocol::kAnnouncement:
      return false;
    // Any other type is allowed; logins, links and downloads never reach here.
    default:
      return true;
  }
}

bool RoomServer::MayRemove(const Sender& sender, const FileRecord& record) {
  // A presenter may remove any record; anyone else only those it keeps.
  return IsPresenter(sender.flags) || record.keeper == sender.number;
}

bool RoomServer::MayOwnAs(const Sender& sender, uint32_t owner, const char* what) {
  // A presenter may act for any owner; anyone else only as itself.
  if (IsPresenter(sender.flags) || owner == sender.number) return true;
  platform::Trace("%s of member %u as owner %u refused\n", what, sender.number, owner);
  return false;
}

void RoomServer::RemoveRecord(Room& room, std::list<FileRecord>::iterator record) {
  if (!record->storedName.empty()) storage_->RemoveStored(record->storedName);
  room.files.erase(record);
}

void RoomServer::AbortUpload(Connection* c) {
  // A second call closes nothing more, and without a room only the descriptor is closed.
  if (c->uploadFd_ >= 0) {
    ::close(c->uploadFd_);
    c->uploadFd_ = -1;
  }
  if (c->uploadRecord_ != 0 && c->room_) {
    const uint64_t id = c->uploadRecord_;
    auto& uploads = c->room_->uploading;
    auto upload = std::find_if(uploads.begin(), uploads.end(), [id](const FileRecord& r) { return r.id == id; });
    // An upload that never ended leaves neither a record nor a file behind.
    if (upload != uploads.end()) {
      storage_->RemovePartial(upload->partialName);
      uploads.erase(upload);
    }
  }
  c->uploadRecord_ = 0;
}

void RoomServer::Uncount(Connection* c) {
  // counted_ makes a second call do nothing, so count_ drops once per connection.
  if (!c->counted_) return;
  c->counted_ = false;
  --count_;
}

void RoomServer::Free(Connection* c) {
  AbortUpload(c);
  Uncount(c);
  // A connection still marked is taken out of queued_, so FlushQueued never reaches it after
  // release.
  if (c->dirty_) {
    RemoveFrom(queued_, c);
    c->dirty_ = false;
  }
  if (c->ticket_ != 0) {
    joining_.erase(c->ticket_);
    c->ticket_ = 0;
  }
  // A number given at the login and never used comes back.
  if (c->role_ == Connection::Role::kPending && c->memberNumber_ != 0) {
    cluster_->ReturnNumber(c->memberNumber_);
    c->memberNumber_ = 0;
  }
  // released_ lets Join see that Admit freed the connection during the call.
  c->released_ = true;
  c->room_ = nullptr;
  c->Release();
}

void RoomServer::RemoveFrom(std::vector<Connection*>& list, Connection* c) {
  // Only the first occurrence is removed; a connection not listed leaves the list unchanged.
  auto it = std::find(list.begin(), list.end(), c);
  if (it != list.end()) list.erase(it);
}

}  // namespace strongbox
