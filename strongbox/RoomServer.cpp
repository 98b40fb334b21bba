#include "strongbox/RoomServer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "coding/LittleEndian.h"
#include "platform/FileIo.h"
#include "platform/Trace.h"
#include "protocol/Action.h"
#include "protocol/Announcement.h"
#include "protocol/Session.h"
#include "strongbox/Random.h"

namespace strongbox {

using coding::DecodeU16;
using protocol::kPacketHeaderSize;
using protocol::TextAt;

namespace {

// Receiving stops for this connection; it stays where it is listed.
RoomServer::Next Stop(bool& processing) {
  processing = false;
  return RoomServer::Next::kStop;
}

// A decimal number as the C library's atoi reads it, wrapped to 32 bits.
uint32_t ParseDecimal(std::string_view text) {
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
  return kPacketHeaderSize + protocol::kAnnouncementPathOffset + serverNameLength + 4;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool IsDrawingMessage(uint16_t code) {
  return code >= protocol::kActionAddObject && code <= protocol::kActionChangeObject;
}

bool IsPresenter(const Connection* c) {
  return (c->memberFlags() & protocol::kMemberRoleMask) == protocol::kMemberPresenter;
}

bool IsViewer(const Connection* c) {
  return (c->memberFlags() & protocol::kMemberRoleMask) == protocol::kMemberViewer;
}

// A claim's text as a trace line may show it: printable ASCII, at most 64 bytes.
std::string TraceText(std::string_view text) {
  std::string shown(text.substr(0, 64));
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
  if (uploadFd_ >= 0) ::close(uploadFd_);
}

bool Connection::Queue(const uint8_t* data, size_t size) {
  if (!sendQueue_.Append(data, size)) return false;
  server_.MarkQueued(this);
  return true;
}

RoomServer::RoomServer(std::string storageFolder, DownloadStarter startDownload, ServerLimits limits)
    : storage_(std::make_shared<StorageFolder>(std::move(storageFolder))),
      limits_(limits),
      startDownload_(std::move(startDownload)) {
  storage_->RemoveLeftovers();
}

RoomServer::~RoomServer() { CloseAll(); }

void RoomServer::RequireJoinTokens(JoinTokenKey key, std::function<int64_t()> clock) {
  if (!clock) clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
  tokens_ = std::make_unique<JoinTokens>(JoinTokens{std::move(key), std::move(clock)});
}

Room* RoomServer::FindRoom(int number) const {
  for (const auto& room : rooms_)
    if (room->Number() == number) return room.get();
  return nullptr;
}

void RoomServer::AddRoom(int number) {
  if (!FindRoom(number)) rooms_.push_front(std::make_unique<Room>(number));
}

bool RoomServer::StopRoom(int number) {
  auto it = std::find_if(rooms_.begin(), rooms_.end(),
                         [number](const auto& room) { return room->Number() == number; });
  if (it == rooms_.end()) return false;
  Room* room = it->get();
  // Unlist every connection before freeing any, so that none is freed while listed.
  std::vector<Connection*> doomed = std::move(room->members);
  doomed.insert(doomed.end(), room->secondaries.begin(), room->secondaries.end());
  room->members.clear();
  room->secondaries.clear();
  for (Connection* c : doomed) Free(c);
  while (!room->files.empty()) RemoveRecord(room, room->files.begin());
  rooms_.erase(it);
  return true;
}

void RoomServer::CloseAll() {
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
  auto status = c->assembler_.Feed(data, size, [this, c](const uint8_t* packet, size_t length) {
    return Dispatch(c, packet, length) == Next::kContinue;
  });
  switch (status) {
    case PacketAssembler::Status::kOk:
      return Next::kContinue;
    case PacketAssembler::Status::kStopped:
      return Next::kStop;
    case PacketAssembler::Status::kTooLarge:
      platform::Trace("包太大：%d\n", c->assembler_.RejectedLength());
      return RefusePacket(c);
  }
  return Next::kStop;
}

void RoomServer::PeerClosed(Connection* c) {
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
  if (!c->room_) return IsRoomPacket(protocol::PacketTypeOf(packet)) ? Stop(c->processing_) : RefusePacket(c);
  if (IsViewer(c) && !ViewerMay(c, packet, size)) {
    platform::Trace("packet 0x%02x of viewer %u dropped\n", protocol::PacketTypeOf(packet), c->memberNumber_);
    // The end of an upload is still answered, so that the viewer's window does not
    // wait for it: nothing was stored.
    if (protocol::PacketTypeOf(packet) == protocol::kFileEnd) c->Queue(packet, size);
    return Next::kContinue;
  }
  switch (protocol::PacketTypeOf(packet)) {
    case protocol::kAction: Action(c, packet, size); break;
    case protocol::kAddressedAction: ToMember(c, packet, size); break;
    case protocol::kFileHeader: UploadStart(c, body, length); break;
    case protocol::kFileData: UploadData(c, body, length); break;
    case protocol::kFileEnd: UploadEnd(c, packet, size); break;
    case protocol::kRoomText: RoomText(c, packet, size); break;
    case protocol::kFileWithdrawn: FileWithdrawn(c, packet, size); break;
    case protocol::kAnnouncement: FileAnnounced(c, packet, size); break;
    default:
      return RefusePacket(c);
  }
  return Next::kContinue;
}

RoomServer::Next RoomServer::RefusePacket(Connection* c) {
  if (c->room_) {
    Leave(c);
  } else {
    pending_.remove(c);
    Free(c);
  }
  return Next::kStop;
}

// A connection that already belongs to a room keeps its place: a further join,
// link or download request on it is ignored, so it is never listed twice nor
// freed while listed.

RoomServer::Next RoomServer::Download(Connection* c, const uint8_t* body, size_t length) {
  if (c->room_) return Next::kContinue;
  protocol::DownloadRequest request = protocol::ParseDownloadRequest(body, length);
  pending_.remove(c);
  Uncount(c);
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
  c->memberNumber_ = nextMember_++;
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
  if (room->members.size() >= Room::kCapacity) return Refuse(c, *roomNumber, protocol::kRefusedRoomFull);
  pending_.remove(c);
  if (!AddMember(c, room, flags)) {
    Free(c);
    return Next::kStop;
  }
  return Next::kContinue;
}

RoomServer::Next RoomServer::Refuse(Connection* c, uint16_t room, uint16_t reason) {
  platform::Trace("login %u to room %u refused: reason %u\n", c->memberNumber_, room, reason);
  const std::vector<uint8_t> reply = protocol::BuildLoginReply(0, "", room, reason);
  PacketBuilder refusal(protocol::kLoginReply, reply.size());
  c->Queue(refusal.Bytes(reply.data(), reply.size()).Finish());
  c->Flush();
  pending_.remove(c);
  Free(c);
  return Next::kStop;
}

std::optional<uint16_t> RoomServer::CheckToken(uint32_t member, uint16_t room, std::string_view account) const {
  // The token itself is never traced: whoever reads the trace could use it.
  const JoinTokenKey::Result result = tokens_->key.Verify(account, tokens_->clock());
  if (result.error != TokenError::kNone) {
    platform::Trace("login %u to room %u: token refused: %s\n", member, room, TokenErrorText(result.error));
    return std::nullopt;
  }
  const JoinClaims& claims = result.claims;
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
  const uint32_t number = greeting->member;
  auto member = std::find_if(room->members.begin(), room->members.end(),
                             [number](const Connection* m) { return m->memberNumber_ == number; });
  if (member == room->members.end()) return Stop(c->processing_);
  // Without tokens a greeting without a key links, as it always did: an open room
  // trusts everyone. A key, when there is one, must be the member's.
  if (greeting->linkKey != 0 ? greeting->linkKey != (*member)->linkKey_ : tokens_ != nullptr)
    return CloseLink(c, greeting->linkKey != 0 ? "wrong link key" : "no link key");
  const size_t links = static_cast<size_t>(std::count_if(
      room->secondaries.begin(), room->secondaries.end(), [number](const Connection* s) { return s->memberNumber_ == number; }));
  if (links >= limits_.maxLinksPerMember) return CloseLink(c, "too many links");
  pending_.remove(c);
  c->room_ = room;
  c->role_ = Connection::Role::kSecondary;
  c->memberNumber_ = (*member)->memberNumber_;
  c->memberFlags_ = (*member)->memberFlags_;
  room->secondaries.push_back(c);
  return Next::kContinue;
}

RoomServer::Next RoomServer::CloseLink(Connection* c, const char* why) {
  platform::Trace("link to member %u closed: %s\n", c->memberNumber_, why);
  pending_.remove(c);
  Free(c);
  return Next::kStop;
}

bool RoomServer::AddMember(Connection* c, Room* room, uint16_t flags) {
  if (room->members.size() >= Room::kCapacity) return false;
  const std::optional<uint64_t> key = RandomNonZero64();
  if (!key) return false;
  c->memberFlags_ = flags;
  c->linkKey_ = *key;
  const std::vector<uint8_t> reply = protocol::BuildLoginReply(
      c->memberNumber_, "nick", static_cast<uint16_t>(room->Number()), c->memberFlags_, c->linkKey_);
  PacketBuilder welcome(protocol::kLoginReply, reply.size());
  c->Queue(welcome.Bytes(reply.data(), reply.size()).Finish());
  c->room_ = room;
  c->role_ = Connection::Role::kMember;
  room->members.push_back(c);
  c->KeepAlive();
  PacketBuilder baseUrl(protocol::kBaseUrl, 1);
  c->Queue(baseUrl.Zeros(1).Finish());
  for (const FileRecord& record : room->files)
    if (record.complete) c->Queue(Announcement(record));
  if (room->HasSavedState() && c->sendQueue_.Room() >= kPacketHeaderSize + room->savedState.size()) {
    PacketBuilder state(protocol::kAction, room->savedState.size());
    c->Queue(state.Bytes(room->savedState.data(), room->savedState.size()).Finish());
  }
  if (!room->savedPacket.empty()) c->Queue(room->savedPacket);
  return true;
}

void RoomServer::Leave(Connection* c) {
  Room* room = c->room_;
  if (c->role_ == Connection::Role::kMember) {
    RemoveFrom(room->members, c);
    PacketBuilder left(protocol::kMemberLeft, 4);
    const auto& notice = left.U32(c->memberNumber_).Finish();
    Broadcast(room, nullptr, notice.data(), notice.size());
    // What only stood for the member goes with it: its links, and the documents it
    // announced without storing them (so that members who come and go cannot fill
    // the room's records). Its stored uploads stay for the others.
    const uint32_t number = c->memberNumber_;
    std::vector<Connection*> links;
    for (Connection* s : room->secondaries)
      if (s->memberNumber_ == number) links.push_back(s);
    for (Connection* s : links) {
      RemoveFrom(room->secondaries, s);
      Free(s);
    }
    for (auto it = room->files.begin(); it != room->files.end();) {
      if (it->keeper == number && it->complete && it->storedName.empty()) it = room->files.erase(it);
      else ++it;
    }
  } else {
    // A linked connection is not a member: its end tells the room nothing.
    RemoveFrom(room->secondaries, c);
  }
  Free(c);
  if (room->members.empty()) EmptyRoom(room);
}

void RoomServer::EmptyRoom(Room* room) {
  room->ClearSavedState();
  room->savedPacket.clear();
  std::vector<Connection*> secondaries = std::move(room->secondaries);
  room->secondaries.clear();
  for (Connection* c : secondaries) Free(c);
  while (!room->files.empty()) RemoveRecord(room, room->files.begin());
}

void RoomServer::Broadcast(Room* room, const Connection* except, const uint8_t* packet, size_t size) {
  for (Connection* m : room->members)
    if (m != except) m->Queue(packet, size);
}

std::vector<uint8_t> RoomServer::Announcement(const FileRecord& record) const {
  const protocol::DocumentAnnouncement fields{
      std::string(TextAt(record.name.data(), record.name.size())), record.owner, record.view,
      record.size, record.serverName};
  // The short name fits its field (it was cut or read from it); a server name too
  // long for one packet cannot be announced.
  const auto body = protocol::EncodeAnnouncement(fields, protocol::AnnouncementForm::kCompact);
  if (!body || body->size() > protocol::kMaxPayload) return {};
  PacketBuilder announcement(protocol::kAnnouncement, body->size());
  return announcement.Bytes(body->data(), body->size()).Finish();
}

void RoomServer::Action(Connection* c, const uint8_t* packet, size_t size) {
  Room* room = c->room_;
  const uint8_t* body = packet + kPacketHeaderSize;
  if (const auto header = protocol::ParseActionHeader(body, size - kPacketHeaderSize)) {
    const uint16_t view = header->viewNumber;
    const uint16_t owner = header->owner;
    if (header->code == protocol::kActionCloseDocument) {
      // The close of a document whose record the sender may not remove is not
      // passed on either: the others keep it open.
      bool named = false;
      for (auto it = room->files.begin(); it != room->files.end(); ++it) {
        if ((it->owner & 0xFFFF) != owner || (it->view & 0xFFFF) != view) continue;
        named = true;
        if (MayRemove(c, *it)) {
          RemoveRecord(room, it);
          named = false;
          break;
        }
      }
      if (named) {
        platform::Trace("close of document %u/%u by member %u dropped: not its own\n", owner, view,
                        c->memberNumber_);
        return;
      }
      if (room->HasSavedState() && DecodeU16(room->savedState.data() + 2) == view &&
          DecodeU16(room->savedState.data() + 4) == owner)
        room->ClearSavedState();
    } else if (header->code == protocol::kActionNewDocument) {
      std::copy(body, body + room->savedState.size(), room->savedState.begin());
    } else if (header->code == protocol::kActionPageTurn && size < 100) {
      room->savedPacket.assign(packet, packet + size);
    }
  }
  Broadcast(room, c, packet, size);
}

void RoomServer::ToMember(Connection* c, const uint8_t* packet, size_t size) {
  if (size < kPacketHeaderSize + 2) return;
  const uint16_t number = DecodeU16(packet + kPacketHeaderSize);
  for (Connection* m : c->room_->members) {
    if (m->memberNumber_ == number) {
      m->Queue(packet, size);
      return;
    }
  }
}

void RoomServer::UploadStart(Connection* c, const uint8_t* body, size_t length) {
  const std::optional<protocol::FileHeader> header = protocol::ParseFileHeader(body, length);
  if (!header) return;
  const uint32_t owner = header->owner;
  const uint32_t view = header->viewNumber;
  const uint32_t fileSize = header->size;
  const std::string& clientName = header->name;
  if (view == 0 || c->uploadFd_ >= 0) return;
  if (fileSize > limits_.maxUploadBytes) {
    platform::Trace("upload of %u bytes refused (at most %u)\n", fileSize, limits_.maxUploadBytes);
    return;
  }
  if (!MayOwnAs(c, owner, "upload")) return;
  Room* room = c->room_;
  const std::optional<std::string> storedName = NewStoredFileName(FileExtension(clientName));
  if (!storedName || storedName->size() > NAME_MAX) return;
  const std::string& stored = *storedName;
  const std::string serverName = ServerFileName(stored, fileSize);
  if (!MayKeep(room, c->memberNumber_, AnnouncementBytes(serverName.size()), "upload")) return;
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
  record.complete = false;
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
  room->files.push_back(std::move(record));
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
  Room* room = c->room_;
  if (c->uploadFd_ >= 0) {
    ::close(c->uploadFd_);
    c->uploadFd_ = -1;
  }
  if (c->uploadRecord_ != 0) {
    const uint64_t id = c->uploadRecord_;
    c->uploadRecord_ = 0;
    auto record = std::find_if(room->files.begin(), room->files.end(),
                               [id](const FileRecord& r) { return r.id == id; });
    if (record != room->files.end()) {
      if (c->uploadWritten_ != c->uploadDeclared_) {
        // Shorter than declared: nobody could download it under its name.
        platform::Trace("upload of %llu bytes instead of %u dropped\n",
                        static_cast<unsigned long long>(c->uploadWritten_), c->uploadDeclared_);
        RemoveRecord(room, record);
      } else if (storage_->Publish(record->partialName, record->storedName)) {
        record->complete = true;
        record->partialName.clear();
        // A new upload of the same document (the window sends its shared picture
        // again and again) replaces the earlier one. A download that has the old
        // file open keeps reading it.
        for (auto it = room->files.begin(); it != room->files.end();) {
          const bool replaced = it != record && it->complete && !it->storedName.empty() &&
                                it->owner == record->owner && it->view == record->view && MayRemove(c, *it);
          if (replaced) RemoveRecord(room, it++);
          else ++it;
        }
        const std::vector<uint8_t> announcement = Announcement(*record);
        for (Connection* m : room->members)
          if (m->memberNumber_ != c->memberNumber_) m->Queue(announcement);
      } else {
        RemoveRecord(room, record);
      }
    }
  }
  c->Queue(packet, size);
}

void RoomServer::RoomText(Connection* c, const uint8_t* packet, size_t size) {
  c->room_->text = std::string(TextAt(packet + kPacketHeaderSize, size - kPacketHeaderSize));
  Broadcast(c->room_, c, packet, size);
}

void RoomServer::FileWithdrawn(Connection* c, const uint8_t* packet, size_t size) {
  Room* room = c->room_;
  const std::string_view text = TextAt(packet + kPacketHeaderSize, size - kPacketHeaderSize);
  const size_t cut = text.find("\r\n");
  auto record = room->files.end();
  if (cut != std::string_view::npos) {
    const std::string_view serverName = text.substr(0, cut);
    const uint32_t owner = ParseDecimal(text.substr(cut + 2));
    record = std::find_if(room->files.begin(), room->files.end(), [&](const FileRecord& r) {
      return r.owner == owner && r.serverName == serverName;
    });
  }
  if (record != room->files.end() && !MayRemove(c, *record)) {
    platform::Trace("withdrawal by member %u dropped: not its own\n", c->memberNumber_);
    return;
  }
  Broadcast(room, c, packet, size);
  if (record != room->files.end()) RemoveRecord(room, record);
}

void RoomServer::FileAnnounced(Connection* c, const uint8_t* packet, size_t size) {
  Room* room = c->room_;
  const uint8_t* body = packet + kPacketHeaderSize;
  const size_t length = size - kPacketHeaderSize;
  bool complete = false;
  const protocol::DocumentAnnouncement announced = protocol::DecodeAnnouncement(body, length, &complete);
  if (complete) {
    // What the room cannot keep is not passed on either, so that every member
    // and every later joiner knows the same documents.
    if (announced.path.size() > limits_.maxRecordPath || HasLineBreak(announced.path)) {
      platform::Trace("announcement with a path of %zu bytes refused\n", announced.path.size());
      return;
    }
    if (!MayOwnAs(c, announced.owner, "announcement")) return;
    if (!MayKeep(room, c->memberNumber_, AnnouncementBytes(announced.path.size()), "announcement")) return;
    FileRecord record;
    record.id = nextRecord_++;
    std::copy(announced.shortName.begin(), announced.shortName.end(), record.name.begin());
    record.owner = announced.owner;
    record.view = announced.viewNumber;
    record.size = announced.size;
    record.serverName = announced.path;
    record.keeper = c->memberNumber_;
    room->files.push_back(std::move(record));
  }
  Broadcast(room, c, packet, size);
}

bool RoomServer::MayKeep(const Room* room, uint32_t keeper, size_t announcementBytes, const char* what) const {
  size_t kept = 0, bytes = announcementBytes;
  for (const FileRecord& record : room->files) {
    if (record.keeper == keeper) ++kept;
    bytes += AnnouncementBytes(record.serverName.size());
  }
  const char* full = nullptr;
  if (room->files.size() >= limits_.maxRecordsPerRoom) full = "records of the room";
  else if (kept >= limits_.maxRecordsPerMember) full = "records of the member";
  else if (bytes > limits_.maxRoomAnnouncementBytes) full = "announcement bytes of the room";
  if (!full) return true;
  platform::Trace("%s of member %u in room %d refused: %s at the limit\n", what, keeper, room->Number(), full);
  return false;
}

bool RoomServer::ViewerMay(const Connection* c, const uint8_t* packet, size_t size) const {
  const uint8_t* body = packet + kPacketHeaderSize;
  size_t length = size - kPacketHeaderSize;
  switch (protocol::PacketTypeOf(packet)) {
    case protocol::kAddressedAction:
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
    default:
      return true;
  }
}

bool RoomServer::MayRemove(const Connection* c, const FileRecord& record) const {
  return IsPresenter(c) || record.keeper == c->memberNumber_;
}

bool RoomServer::MayOwnAs(const Connection* c, uint32_t owner, const char* what) const {
  if (IsPresenter(c) || owner == c->memberNumber_) return true;
  platform::Trace("%s of member %u as owner %u refused\n", what, c->memberNumber_, owner);
  return false;
}

void RoomServer::RemoveRecord(Room* room, std::list<FileRecord>::iterator record) {
  if (!record->complete) storage_->RemovePartial(record->partialName);
  else if (!record->storedName.empty()) storage_->RemoveStored(record->storedName);
  room->files.erase(record);
}

void RoomServer::AbortUpload(Connection* c) {
  if (c->uploadFd_ >= 0) {
    ::close(c->uploadFd_);
    c->uploadFd_ = -1;
  }
  if (c->uploadRecord_ != 0 && c->room_) {
    const uint64_t id = c->uploadRecord_;
    auto& files = c->room_->files;
    auto record = std::find_if(files.begin(), files.end(), [id](const FileRecord& r) { return r.id == id; });
    // An upload that never ended leaves neither a record nor a file behind.
    if (record != files.end()) RemoveRecord(c->room_, record);
  }
  c->uploadRecord_ = 0;
}

void RoomServer::Uncount(Connection* c) {
  if (!c->counted_) return;
  c->counted_ = false;
  --count_;
}

void RoomServer::Free(Connection* c) {
  AbortUpload(c);
  Uncount(c);
  if (c->dirty_) {
    RemoveFrom(queued_, c);
    c->dirty_ = false;
  }
  c->released_ = true;
  c->room_ = nullptr;
  c->Release();
}

void RoomServer::RemoveFrom(std::vector<Connection*>& list, Connection* c) {
  auto it = std::find(list.begin(), list.end(), c);
  if (it != list.end()) list.erase(it);
}

}  // namespace strongbox
