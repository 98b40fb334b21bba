// The rooms and connections of one server and everything that happens to them,
// without sockets: the transport hands in received bytes, peer closes and
// accepted connections, and flushes what the server queued once it has handled
// an event. Runs on one thread; downloads are handed to DownloadStarter. What a
// member or a room can make it keep is bounded by ServerLimits.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "strongbox/Connection.h"
#include "strongbox/JoinToken.h"
#include "strongbox/Limits.h"
#include "strongbox/Room.h"
#include "strongbox/StorageFolder.h"

namespace strongbox {

class RoomServer {
 public:
  // Takes the descriptor of a download connection, the expected size and the
  // requested name, and owns the descriptor from then on.
  using DownloadStarter = std::function<void(int fd, uint32_t size, std::string name)>;

  static constexpr uint32_t kFirstMemberNumber = 120;

  // `storageFolder` ends with '/'. A new server keeps no records, so whatever an
  // earlier run left in the folder is removed (when no other server uses it).
  RoomServer(std::string storageFolder, DownloadStarter startDownload, ServerLimits limits = {});
  ~RoomServer();
  RoomServer(const RoomServer&) = delete;
  RoomServer& operator=(const RoomServer&) = delete;

  const std::string& StoragePath() const { return storage_->Path(); }
  // Shared with the downloads, which may outlive this server's current event.
  std::shared_ptr<const StorageFolder> Storage() const { return storage_; }
  const ServerLimits& Limits() const { return limits_; }

  // From now on a login is admitted only with a join token signed with `key` for
  // the room it asks for, as a presenter or a viewer; `clock` gives the seconds
  // since the epoch (the system's clock when empty). Without this every room is
  // open: every member may do everything.
  void RequireJoinTokens(JoinTokenKey key, std::function<int64_t()> clock = {});
  bool RequiresJoinTokens() const { return tokens_ != nullptr; }

  // Creates the room unless it exists; newest rooms come first.
  void AddRoom(int number);
  // Closes and frees the room's connections, deletes its stored files and the
  // room. False when there is no such room.
  bool StopRoom(int number);
  // Frees every pending connection and stops every room.
  void CloseAll();

  Room* FindRoom(int number) const;
  const std::list<std::unique_ptr<Room>>& Rooms() const { return rooms_; }
  const std::list<Connection*>& Pending() const { return pending_; }
  int Count() const { return count_; }

  // A new connection, accepted at tick count `nowMs`: pending, counted.
  void Accepted(Connection* connection, uint32_t nowMs);
  // Closes the pending connections accepted limits.joinTimeoutMs or more before
  // `nowMs`, including those processed no further. Returns how many.
  size_t ExpirePending(uint32_t nowMs);

  enum class Next { kContinue, kStop };
  // Bytes that arrived on the connection. kStop: process nothing more from it
  // (it may have been freed: do not touch it then). A refused packet closes it;
  // a request that goes nowhere (a join or link naming no room or member, a
  // room's packet before joining) only stops its processing, and the join
  // time-out closes it.
  Next Received(Connection* connection, const uint8_t* data, size_t size);
  // The peer closed the connection; it is freed.
  void PeerClosed(Connection* connection);

  // Writes out what was queued while handling the current event.
  void FlushQueued();

 private:
  friend class Connection;

  Next Dispatch(Connection* c, const uint8_t* packet, size_t size);
  // A packet the server refuses outright (longer than it accepts, or of a type
  // it does not know) closes the connection; a member leaves its room.
  Next RefusePacket(Connection* c);
  Next Download(Connection* c, const uint8_t* body, size_t length);
  Next Join(Connection* c, const uint8_t* body, size_t length);
  Next Link(Connection* c, const uint8_t* body, size_t length);
  void Action(Connection* c, const uint8_t* packet, size_t size);
  void ToMember(Connection* c, const uint8_t* packet, size_t size);
  void UploadStart(Connection* c, const uint8_t* body, size_t length);
  void UploadData(Connection* c, const uint8_t* body, size_t length);
  void UploadEnd(Connection* c, const uint8_t* packet, size_t size);
  void RoomText(Connection* c, const uint8_t* packet, size_t size);
  void FileWithdrawn(Connection* c, const uint8_t* packet, size_t size);
  void FileAnnounced(Connection* c, const uint8_t* packet, size_t size);

  // Answers the login with a refusal and closes the connection.
  Next Refuse(Connection* c, uint16_t room, uint16_t reason);
  // The member flags a join token admits with, or nothing (traced).
  std::optional<uint16_t> CheckToken(uint32_t member, uint16_t room, std::string_view account) const;
  bool AddMember(Connection* c, Room* room, uint16_t flags);
  // Takes the connection off the pending list and frees it.
  Next CloseLink(Connection* c, const char* why);
  // Whether a viewer may send this packet; types the room does not know are let
  // through to the dispatcher, which closes the sender.
  bool ViewerMay(const Connection* c, const uint8_t* packet, size_t size) const;
  // Whether `c` may remove the record: the member that made it, or a presenter.
  bool MayRemove(const Connection* c, const FileRecord& record) const;
  // Whether `c` may stamp a record with `owner`: its own member number, or any
  // when it is a presenter.
  bool MayOwnAs(const Connection* c, uint32_t owner, const char* what) const;
  void Leave(Connection* c);
  void EmptyRoom(Room* room);
  // Sends the packet to every member of the room except `except`.
  void Broadcast(Room* room, const Connection* except, const uint8_t* packet, size_t size);
  std::vector<uint8_t> Announcement(const FileRecord& record) const;
  // Whether the room may keep one more record of `keeper` whose announcement
  // takes `announcementBytes`; traces the refusal when not.
  bool MayKeep(const Room* room, uint32_t keeper, size_t announcementBytes, const char* what) const;

  // Removes the record and deletes its file (or its partial upload).
  void RemoveRecord(Room* room, std::list<FileRecord>::iterator record);
  void AbortUpload(Connection* c);

  void Uncount(Connection* c);
  // Takes the connection out of the flush list and frees it; it must no longer
  // be listed anywhere.
  void Free(Connection* c);
  void MarkQueued(Connection* c);
  void RemoveFrom(std::vector<Connection*>& list, Connection* c);

  struct JoinTokens {
    JoinTokenKey key;
    std::function<int64_t()> clock;
  };

  std::shared_ptr<StorageFolder> storage_;
  ServerLimits limits_;
  std::unique_ptr<JoinTokens> tokens_;  // none: open rooms
  DownloadStarter startDownload_;
  std::list<std::unique_ptr<Room>> rooms_;  // newest first
  std::list<Connection*> pending_;
  std::vector<Connection*> queued_;  // connections with bytes to flush
  int count_ = 0;
  uint32_t nextMember_ = kFirstMemberNumber;
  uint64_t nextRecord_ = 1;
};

}  // namespace strongbox
