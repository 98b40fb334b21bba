#include "strongbox/RoomServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/Trace.h"
#include "platform/Wire.h"

namespace strongbox {

using platform::DecodeU16;
using platform::DecodeU32;
using platform::kPacketHeaderSize;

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

void WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::Trace("upload write error:%d\n", errno);
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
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

RoomServer::RoomServer(std::string storageFolder, DownloadStarter startDownload)
    : storage_(std::move(storageFolder)), startDownload_(std::move(startDownload)) {}

RoomServer::~RoomServer() { CloseAll(); }

CRoom* RoomServer::FindRoom(int number) const {
  for (const auto& room : rooms_)
    if (room->Number() == number) return room.get();
  return nullptr;
}

void RoomServer::AddRoom(int number) {
  if (!FindRoom(number)) rooms_.push_front(std::make_unique<CRoom>(number));
}

bool RoomServer::StopRoom(int number) {
  auto it = std::find_if(rooms_.begin(), rooms_.end(),
                         [number](const auto& room) { return room->Number() == number; });
  if (it == rooms_.end()) return false;
  CRoom* room = it->get();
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

void RoomServer::Accepted(Connection* connection) {
  pending_.push_back(connection);
  ++count_;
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
      return Stop(c->processing_);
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
  switch (packet[1]) {
    case packet::kDownload: return Download(c, body, length);
    case packet::kJoin: return Join(c, body, length);
    case packet::kLink: return Link(c, body, length);
    default: break;
  }
  if (!c->room_) return Stop(c->processing_);
  switch (packet[1]) {
    case packet::kAction: Action(c, packet, size); break;
    case packet::kToMember: ToMember(c, packet, size); break;
    case packet::kUploadStart: UploadStart(c, body, length); break;
    case packet::kUploadData: UploadData(c, body, length); break;
    case packet::kUploadEnd: UploadEnd(c, packet, size); break;
    case packet::kRoomText: RoomText(c, packet, size); break;
    case packet::kFileWithdrawn: FileWithdrawn(c, packet, size); break;
    case packet::kFileAnnounced: FileAnnounced(c, packet, size); break;
    default:
      Leave(c);
      return Next::kStop;
  }
  return Next::kContinue;
}

// A connection that already belongs to a room keeps its place: a further join,
// link or download request on it is ignored, so it is never listed twice nor
// freed while listed.

RoomServer::Next RoomServer::Download(Connection* c, const uint8_t* body, size_t length) {
  if (c->room_) return Next::kContinue;
  const uint32_t expected = length >= 4 ? DecodeU32(body) : 0;
  std::string name;
  // The name ends at the packet's last byte at the latest.
  if (length > 5) name = TextAt(body + 4, length - 5);
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  pending_.remove(c);
  Uncount(c);
  const int fd = c->DetachTransport();
  Free(c);
  if (fd >= 0) {
    if (startDownload_) startDownload_(fd, expected, std::move(name));
    else ::close(fd);
  }
  return Next::kStop;
}

RoomServer::Next RoomServer::Join(Connection* c, const uint8_t* body, size_t length) {
  if (c->room_) return Next::kContinue;
  if (length < 12) return Stop(c->processing_);
  c->memberNumber_ = nextMember_++;
  CRoom* room = FindRoom(DecodeU16(body + 4));
  if (!room) return Stop(c->processing_);
  pending_.remove(c);
  if (!AddMember(c, room)) {
    Free(c);
    return Next::kStop;
  }
  return Next::kContinue;
}

RoomServer::Next RoomServer::Link(Connection* c, const uint8_t* body, size_t length) {
  if (c->room_) return Next::kContinue;
  if (length < 8) return Stop(c->processing_);
  CRoom* room = FindRoom(DecodeU16(body));
  if (!room) {
    // No longer counted; it stays pending so that its close still frees it.
    Uncount(c);
    return Stop(c->processing_);
  }
  const uint32_t number = DecodeU32(body + 4);
  auto member = std::find_if(room->members.begin(), room->members.end(),
                             [number](const Connection* m) { return m->memberNumber_ == number; });
  if (member == room->members.end()) return Stop(c->processing_);
  pending_.remove(c);
  c->room_ = room;
  c->role_ = Connection::Role::kSecondary;
  c->memberNumber_ = (*member)->memberNumber_;
  c->memberFlags_ = (*member)->memberFlags_;
  room->secondaries.push_back(c);
  return Next::kContinue;
}

bool RoomServer::AddMember(Connection* c, CRoom* room) {
  if (room->members.size() >= CRoom::kCapacity) return false;
  c->memberFlags_ = 0;
  PacketBuilder welcome(packet::kWelcome, 52);
  welcome.U32(c->memberNumber_).Text("nick").Zeros(32)
      .U16(static_cast<uint16_t>(room->Number())).U16(c->memberFlags_).Zeros(8);
  c->Queue(welcome.Finish());
  c->room_ = room;
  c->role_ = Connection::Role::kMember;
  room->members.push_back(c);
  PacketBuilder baseUrl(packet::kBaseUrl, 1);
  c->Queue(baseUrl.Zeros(1).Finish());
  for (const FileRecord& record : room->files)
    if (record.complete) c->Queue(Announcement(record));
  if (room->HasSavedState() && c->sendQueue_.Room() >= kPacketHeaderSize + room->savedState.size()) {
    PacketBuilder state(packet::kAction, room->savedState.size());
    c->Queue(state.Bytes(room->savedState.data(), room->savedState.size()).Finish());
  }
  if (!room->savedPacket.empty()) c->Queue(room->savedPacket);
  return true;
}

void RoomServer::Leave(Connection* c) {
  CRoom* room = c->room_;
  if (c->role_ == Connection::Role::kMember) {
    RemoveFrom(room->members, c);
    PacketBuilder left(packet::kMemberLeft, 4);
    const auto& notice = left.U32(c->memberNumber_).Finish();
    Broadcast(room, nullptr, notice.data(), notice.size());
  } else {
    // A linked connection is not a member: its end tells the room nothing.
    RemoveFrom(room->secondaries, c);
  }
  Free(c);
  if (room->members.empty()) EmptyRoom(room);
}

void RoomServer::EmptyRoom(CRoom* room) {
  room->ClearSavedState();
  room->savedPacket.clear();
  std::vector<Connection*> secondaries = std::move(room->secondaries);
  room->secondaries.clear();
  for (Connection* c : secondaries) Free(c);
  while (!room->files.empty()) RemoveRecord(room, room->files.begin());
}

void RoomServer::Broadcast(CRoom* room, const Connection* except, const uint8_t* packet, size_t size) {
  for (Connection* m : room->members)
    if (m != except) m->Queue(packet, size);
}

std::vector<uint8_t> RoomServer::Announcement(const FileRecord& record) const {
  PacketBuilder announcement(packet::kFileAnnounced, 40 + record.serverName.size());
  announcement.Bytes(record.name.data(), record.name.size())
      .U32(record.owner).U32(record.view).U32(record.size)
      .Text(record.serverName).Zeros(4);
  return announcement.Finish();
}

void RoomServer::Action(Connection* c, const uint8_t* packet, size_t size) {
  CRoom* room = c->room_;
  const uint8_t* body = packet + kPacketHeaderSize;
  if (size - kPacketHeaderSize >= 8) {
    const uint16_t code = DecodeU16(body);
    const uint16_t view = DecodeU16(body + 2);
    const uint16_t owner = DecodeU16(body + 4);
    if (code == kActionCloseDocument) {
      for (auto it = room->files.begin(); it != room->files.end(); ++it) {
        if ((it->owner & 0xFFFF) == owner && (it->view & 0xFFFF) == view) {
          RemoveRecord(room, it);
          break;
        }
      }
      if (room->HasSavedState() && DecodeU16(room->savedState.data() + 2) == view &&
          DecodeU16(room->savedState.data() + 4) == owner)
        room->ClearSavedState();
    } else if (code == kActionNewDocument) {
      std::copy(body, body + room->savedState.size(), room->savedState.begin());
    } else if (code == kActionPageTurn && size < 100) {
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
  if (length < 12) return;
  const uint32_t owner = DecodeU32(body);
  const uint32_t view = DecodeU32(body + 4);
  const uint32_t fileSize = DecodeU32(body + 8);
  const std::string_view clientName = TextAt(body + 12, length - 12);
  if (view == 0 || c->uploadFd_ >= 0) return;
  CRoom* room = c->room_;
  const std::string stored = StoredFileName(room->Number(), owner, view, FileExtension(clientName));
  if (stored.size() > NAME_MAX) return;
  // The bytes go to a file of their own until the upload ends, so that a stored
  // file of the same name stays whole for the downloads that read it meanwhile.
  const std::string incoming = storage_ + "incoming/";
  ::mkdir(incoming.c_str(), 0755);
  std::string partial = incoming + std::to_string(::getpid()) + "-" + std::to_string(nextPartial_++);
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    platform::Trace("upload open error:%d\n", errno);
    return;
  }
  FileRecord record;
  record.id = nextRecord_++;
  record.name = MakeRecordName(clientName);
  record.owner = owner;
  record.view = view;
  record.size = fileSize;
  record.storedPath = storage_ + stored;
  record.serverName = ServerFileName(stored, fileSize);
  record.complete = false;
  record.partialPath = std::move(partial);
  c->uploadFd_ = fd;
  c->uploadRecord_ = record.id;
  PacketBuilder reply(packet::kUploadStart, 16 + record.serverName.size());
  reply.U32(owner).U32(view).U32(fileSize).Text(record.serverName).Zeros(4);
  room->files.push_back(std::move(record));
  c->Queue(reply.Finish());
}

void RoomServer::UploadData(Connection* c, const uint8_t* body, size_t length) {
  if (c->uploadFd_ >= 0) WriteAll(c->uploadFd_, body, length);
}

void RoomServer::UploadEnd(Connection* c, const uint8_t* packet, size_t size) {
  CRoom* room = c->room_;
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
      if (::rename(record->partialPath.c_str(), record->storedPath.c_str()) == 0) {
        record->complete = true;
        record->partialPath.clear();
        // Older records of the same stored file now name this content.
        for (auto it = room->files.begin(); it != room->files.end();) {
          if (it != record && it->complete && it->storedPath == record->storedPath) it = room->files.erase(it);
          else ++it;
        }
        const std::vector<uint8_t> announcement = Announcement(*record);
        for (Connection* m : room->members)
          if (m->memberNumber_ != c->memberNumber_) m->Queue(announcement);
      } else {
        platform::Trace("upload rename error:%d\n", errno);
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
  CRoom* room = c->room_;
  Broadcast(room, c, packet, size);
  const std::string_view text = TextAt(packet + kPacketHeaderSize, size - kPacketHeaderSize);
  const size_t cut = text.find("\r\n");
  if (cut == std::string_view::npos) return;
  const std::string_view serverName = text.substr(0, cut);
  const uint32_t owner = ParseDecimal(text.substr(cut + 2));
  for (auto it = room->files.begin(); it != room->files.end(); ++it) {
    if (it->owner == owner && it->serverName == serverName) {
      RemoveRecord(room, it);
      return;
    }
  }
}

void RoomServer::FileAnnounced(Connection* c, const uint8_t* packet, size_t size) {
  CRoom* room = c->room_;
  const uint8_t* body = packet + kPacketHeaderSize;
  const size_t length = size - kPacketHeaderSize;
  if (length >= 36) {
    FileRecord record;
    record.id = nextRecord_++;
    std::copy(body, body + record.name.size(), record.name.begin());
    record.owner = DecodeU32(body + 24);
    record.view = DecodeU32(body + 28);
    record.size = DecodeU32(body + 32);
    record.serverName = std::string(TextAt(body + 36, length - 36));
    room->files.push_back(std::move(record));
  }
  Broadcast(room, c, packet, size);
}

void RoomServer::RemoveRecord(CRoom* room, std::list<FileRecord>::iterator record) {
  if (!record->complete) {
    if (!record->partialPath.empty()) ::unlink(record->partialPath.c_str());
  } else if (!record->storedPath.empty()) {
    ::unlink(record->storedPath.c_str());
  }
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
