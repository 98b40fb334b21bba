// The rooms and connections of one server and everything that happens to them,
// without sockets: the transport hands in received bytes, peer closes and
// accepted connections, and flushes what the server queued once it has handled
// an event. Runs on one thread; downloads are handed to DownloadStarter. What a
// member or a room can make it keep is bounded by ServerLimits.
//
// What members do to a room becomes a room event (RoomEvent) that the cluster
// (Cluster) puts in the room's order and hands back to Apply, on this server and
// on every other server of the room; Apply alone changes what the room keeps and
// tells the members. A single server applies each event at once.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unordered_map>

#include "strongbox/Cluster.h"
#include "strongbox/Connection.h"
#include "strongbox/JoinToken.h"
#include "strongbox/Limits.h"
#include "strongbox/Room.h"
#include "strongbox/RoomEvent.h"
#include "strongbox/StorageFolder.h"

namespace strongbox {

class RoomServer {
 public:
  // Takes the descriptor of a download connection, the expected size and the
  // requested name, and owns the descriptor from then on.
  using DownloadStarter = std::function<void(int fd, uint32_t size, std::string name)>;

  // `storageFolder` ends with '/'. A new server keeps no records, so whatever an
  // earlier run left in the folder is removed (when no other server uses it).
  RoomServer(std::string storageFolder, DownloadStarter startDownload, ServerLimits limits = {});
  // On a folder the caller opened (a cluster's shared folder, say).
  RoomServer(std::shared_ptr<StorageFolder> storage, DownloadStarter startDownload, ServerLimits limits = {});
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

  // The rooms are shared with the other servers of `cluster` from now on; before
  // the first room is added. Without this the server is on its own.
  void UseCluster(std::unique_ptr<Cluster> cluster);
  Cluster& GetCluster() { return *cluster_; }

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

  enum class Next { kContinue, kStop, kHold };
  // Bytes that arrived on the connection. kStop: process nothing more from it
  // (it may have been freed: do not touch it then). A refused packet closes it;
  // a request that goes nowhere (a join or link naming no room or member, a
  // room's packet before joining) only stops its processing, and the join
  // time-out closes it. kHold: its login waits for the cluster; read nothing
  // more from it until Connection::ResumeReading.
  Next Received(Connection* connection, const uint8_t* data, size_t size);
  // The peer closed the connection; it is freed.
  void PeerClosed(Connection* connection);

  // Writes out what was queued while handling the current event.
  void FlushQueued();

  // ---- for the cluster
  // What of an event to apply: everything; only what the members of this server
  // are told (an event told ahead of the room's order, while the cluster cannot
  // be reached); or only what the room keeps (that event when its turn comes).
  enum class Delivery { kAll, kToMembers, kToRoom };
  // Applies the room's next event.
  void Apply(Room& room, const RoomEvent& event, Delivery delivery = Delivery::kAll);
  // The admission of `ticket` is refused with the login reason.
  void RefuseAdmission(uint64_t ticket, uint16_t reason);
  // The room as the cluster keeps it, at this point of its order.
  RoomState StateOf(const Room& room) const;
  // The room's state from the cluster replaces what this server kept (it missed
  // more of the order than the cluster keeps, or Redis lost the room). With
  // `tellChanges` the members here are told what a joining member is told, less
  // what they were told already: the files they do not know, and the saved state
  // and page when they changed.
  void Reload(Room& room, RoomState state, bool tellChanges);

 private:
  friend class Connection;

  Next Feed(Connection* c, const uint8_t* data, size_t size);
  Next Fed(Connection* c, PacketAssembler::Status status);
  PacketAssembler::Verdict Handle(Connection* c, const uint8_t* packet, size_t size);
  Next Dispatch(Connection* c, const uint8_t* packet, size_t size);
  // A packet the server refuses outright (longer than it accepts, or of a type
  // it does not know) closes the connection; a member leaves its room.
  Next RefusePacket(Connection* c);
  Next Download(Connection* c, const uint8_t* body, size_t length);
  Next Join(Connection* c, const uint8_t* body, size_t length);
  Next Link(Connection* c, const uint8_t* body, size_t length);
  // A packet for the room (or, with `addressed`, a 'q') into the room's order.
  void Relay(Connection* c, const uint8_t* packet, size_t size, bool addressed = false);
  void UploadStart(Connection* c, const uint8_t* body, size_t length);
  void UploadData(Connection* c, const uint8_t* body, size_t length);
  void UploadEnd(Connection* c, const uint8_t* packet, size_t size);

  // Who sent an event, as far as rights go.
  struct Sender {
    uint32_t number = 0;
    uint16_t flags = 0;
  };
  Sender SenderOf(const Room& room, uint32_t number) const;
  void ApplyJoin(Room& room, const RoomEvent& event);
  void ApplyLeave(Room& room, uint32_t number, bool toMembers, bool toRoom);
  void ApplyRelay(Room& room, const RoomEvent& event, bool toMembers, bool toRoom);
  void ApplyAction(Room& room, const RoomEvent& event, bool toMembers, bool toRoom);
  // The first upload running here of the document (owner, view) that the sender
  // may remove is given up.
  void AbandonUpload(Room& room, const Sender& sender, uint16_t owner, uint16_t view);
  void ApplyWithdrawal(Room& room, const RoomEvent& event, bool toMembers, bool toRoom);
  void ApplyAnnouncement(Room& room, const RoomEvent& event, bool toMembers, bool toRoom);
  void ApplyStored(Room& room, const RoomEvent& event, bool toMembers, bool toRoom);
  // What a joining member is told of the room after its welcome.
  void TellRoom(Connection* c, const Room& room);
  Connection* FindMember(const Room& room, uint32_t number) const;
  // The login reads on after its admission.
  void ResumeHeld(Connection* c);

  // Answers the login with a refusal and closes the connection.
  Next Refuse(Connection* c, uint16_t room, uint16_t reason);
  // The member flags a join token admits with, or nothing (traced).
  std::optional<uint16_t> CheckToken(uint32_t member, uint16_t room, std::string_view account) const;
  void AddMember(Connection* c, Room& room, uint32_t number, uint16_t flags);
  // Takes the connection off the pending list and frees it.
  Next CloseLink(Connection* c, const char* why);
  // Whether a viewer may send this packet; types the room does not know are let
  // through to the dispatcher, which closes the sender.
  bool ViewerMay(const Connection* c, const uint8_t* packet, size_t size) const;
  // Whether the sender may remove the record: the member that made it, or a
  // presenter.
  static bool MayRemove(const Sender& sender, const FileRecord& record);
  // Whether the sender may stamp a record with `owner`: its own member number, or
  // any when it is a presenter.
  static bool MayOwnAs(const Sender& sender, uint32_t owner, const char* what);
  void Leave(Connection* c);
  void EmptyRoom(Room& room);
  // Sends the packet to every member of the room on this server except the one
  // numbered `except` (0: none).
  void Broadcast(Room& room, uint32_t except, const uint8_t* packet, size_t size);
  std::vector<uint8_t> Announcement(const FileRecord& record) const;
  // Whether the room may keep one more record of `keeper` whose announcement
  // takes `announcementBytes` (with the uploads running on this server when
  // `withUploads`); traces the refusal when not.
  bool MayKeep(const Room& room, uint32_t keeper, size_t announcementBytes, const char* what,
               bool withUploads) const;

  // Removes the record and deletes its file.
  void RemoveRecord(Room& room, std::list<FileRecord>::iterator record);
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
  std::unique_ptr<Cluster> cluster_;
  std::list<std::unique_ptr<Room>> rooms_;  // newest first
  std::list<Connection*> pending_;          // joining ones too
  std::unordered_map<uint64_t, Connection*> joining_;  // by admission ticket
  std::vector<Connection*> queued_;  // connections with bytes to flush
  int count_ = 0;
  uint64_t nextRecord_ = 1;
  uint64_t nextTicket_ = 1;
};

}  // namespace strongbox
