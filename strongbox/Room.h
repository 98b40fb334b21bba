// A classroom room: its members, the connections linked to them, the files stored
// or announced in it, and what a joining member must be told. On a server of a
// cluster, the members on other servers are listed by number; files, texts and
// saved state are the room's, the same on every server.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "strongbox/StorageNames.h"

namespace strongbox {

class Connection;

struct FileRecord {
  uint64_t id = 0;         // unique in the server, to find the record of an upload
  RecordName name{};       // the client's file name, cut
  uint32_t owner = 0;      // A
  uint32_t view = 0;       // B
  uint32_t size = 0;       // F
  std::string storedName;  // in the storage folder; empty for a file that a member only announced
  std::string serverName;
  // While its upload runs, the record's bytes go to `partialName` (in the storage
  // folder's incoming folder) and it is listed in Room::uploading only.
  std::string partialName;
  // The member number of the connection whose packet made the record (not the
  // owner field, which the client chooses): what that member keeps in the room.
  uint32_t keeper = 0;
};

// A member of the room on another server of the cluster.
struct RemoteMember {
  uint64_t node = 0;
  uint16_t flags = 0;
  uint64_t linkDigest = 0;  // LinkKeyDigest of its link key
};

class Room {
 public:
  static constexpr size_t kCapacity = 200;

  explicit Room(int number) : number_(number) {}

  int Number() const { return number_; }

  std::vector<Connection*> members;      // on this server, in join order
  std::vector<Connection*> secondaries;  // linked to a member
  std::list<FileRecord> files;           // oldest first
  std::list<FileRecord> uploading;       // uploads running on this server
  std::map<uint32_t, RemoteMember> remote;  // members on other servers, by number
  // Members of this server who left and whose leave has not come round in the
  // room's order yet: they still count.
  struct Leaving {
    uint32_t number = 0;
    uint16_t flags = 0;  // what its events that are still on their way may do
    bool told = false;   // the members here heard of it ahead of the order
  };
  std::vector<Leaving> leaving;

  // First 8 body bytes of the last new-document action; action code 0: none.
  std::array<uint8_t, 8> savedState{};
  // The last short page-turn packet, whole; empty: none.
  std::vector<uint8_t> savedPacket;
  std::string text = "Test";

  // Everybody in the room, on every server.
  size_t MemberCount() const { return members.size() + remote.size() + leaving.size(); }
  bool HasSavedState() const { return savedState[0] != 0 || savedState[1] != 0; }
  void ClearSavedState() { savedState.fill(0); }

 private:
  int number_;
};

}  // namespace strongbox
