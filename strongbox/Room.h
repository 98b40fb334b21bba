// A classroom room: its members, the connections linked to them, the files stored
// or announced in it, and what a joining member must be told.
#pragma once

#include <array>
#include <cstdint>
#include <list>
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
  // folder's incoming/) and nobody is told of it yet; the stored file appears when
  // the upload ends.
  bool complete = true;
  std::string partialName;
  // The member number of the connection whose packet made the record (not the
  // owner field, which the client chooses): what that member keeps in the room.
  uint32_t keeper = 0;
};

class Room {
 public:
  static constexpr size_t kCapacity = 200;

  explicit Room(int number) : number_(number) {}

  int Number() const { return number_; }

  std::vector<Connection*> members;      // in join order
  std::vector<Connection*> secondaries;  // linked to a member
  std::list<FileRecord> files;           // oldest first

  // First 8 body bytes of the last new-document action; action code 0: none.
  std::array<uint8_t, 8> savedState{};
  // The last short page-turn packet, whole; empty: none.
  std::vector<uint8_t> savedPacket;
  std::string text = "Test";

  bool HasSavedState() const { return savedState[0] != 0 || savedState[1] != 0; }
  void ClearSavedState() { savedState.fill(0); }

 private:
  int number_;
};

}  // namespace strongbox
