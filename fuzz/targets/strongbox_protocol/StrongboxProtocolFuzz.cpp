// Drives the room server with a script of events on up to eight connections:
//   op 0: accept a connection        op 1-4: bytes arrive on connection c
//   op 5: the peer closes c          op 6: c's socket drains its queue, or with
//   op 7: the host stops or starts     the op byte's top bit set: time passes
//         a room                       ((c + 1) quarter seconds) and connections
//                                      that never asked are closed
// Each event is [op][c][length u16][bytes] (length and bytes only for data).
// A script that starts with "TOKENS\n" runs a server whose rooms want join
// tokens signed with kFuzzSecret, at the fixed time kFuzzNow (the corpus has
// tokens of every kind; make_token_corpus.py writes them).
// The limits are small, so that floods reach them; after every event no room
// may hold more than they allow and no stored or partial file may be longer
// than its upload declared. Freed connections are deleted after every event,
// so a room that still lists one shows up as a use after free; at the end the
// server must hold nothing and have left no file behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "strongbox/Download.h"
#include "strongbox/JoinToken.h"
#include "strongbox/RoomServer.h"

namespace {

using strongbox::Connection;
using strongbox::RoomServer;
using strongbox::ServerLimits;

constexpr char kTokenMode[] = "TOKENS\n";
constexpr char kFuzzSecret[] = "the fuzz target's secret, 32 bytes or more";
constexpr int64_t kFuzzNow = 1700000000;

std::string g_storage;
int g_devNull = -1;

class FuzzConnection : public Connection {
 public:
  FuzzConnection(RoomServer& server, bool drains) : Connection(server), drains_(drains) {}
  void Flush() override {
    if (released) __builtin_trap();
    if (drains_) Drain();
  }
  void Drain() { sendQueue().Consume(sendQueue().PendingSize()); }
  int DetachTransport() override { return ::dup(g_devNull); }
  void Release() override {
    if (released) __builtin_trap();
    released = true;
  }
  bool released = false;

 private:
  bool drains_;
};

ServerLimits SmallLimits() {
  ServerLimits limits;
  limits.maxUploadBytes = 300;
  limits.maxRecordsPerRoom = 6;
  limits.maxRecordsPerMember = 3;
  limits.maxRoomAnnouncementBytes = 600;
  limits.maxRecordPath = 120;
  limits.joinTimeoutMs = 1000;
  return limits;
}

// Size of a file in the storage folder, -1 when it is not there.
long long FileSize(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// What the limits promise, checked after every event.
void CheckLimits(const RoomServer& server, const ServerLimits& limits) {
  for (const auto& room : server.Rooms()) {
    if (room->files.size() > limits.maxRecordsPerRoom) __builtin_trap();
    size_t bytes = 0;
    for (const auto& record : room->files) {
      size_t kept = 0;
      for (const auto& other : room->files) kept += other.keeper == record.keeper;
      if (kept > limits.maxRecordsPerMember) __builtin_trap();
      if (record.serverName.size() > limits.maxRecordPath) __builtin_trap();
      bytes += 4 + 36 + record.serverName.size() + 4;
      if (record.size > limits.maxUploadBytes && !record.storedName.empty()) __builtin_trap();
      if (!record.storedName.empty() && FileSize(server.StoragePath() + record.storedName) >
                                            static_cast<long long>(record.size))
        __builtin_trap();
    }
    if (bytes > limits.maxRoomAnnouncementBytes) __builtin_trap();
    if (room->files.size() + room->uploading.size() > limits.maxRecordsPerRoom) __builtin_trap();
    for (const auto& upload : room->uploading)
      if (FileSize(server.StoragePath() + "incoming/" + upload.partialName) > static_cast<long long>(upload.size))
        __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/strongbox-fuzz-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  g_storage = std::string(pattern) + "/";
  g_devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::atexit([] { std::filesystem::remove_all(g_storage); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_storage.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  std::shared_ptr<const strongbox::StorageFolder> storage;
  const ServerLimits limits = SmallLimits();
  RoomServer server(
      g_storage,
      [&storage](int fd, uint32_t expected, std::string name) {
        int file = -1;
        strongbox::OpenDownloadFile(*storage, name, expected, &file);
        if (file >= 0) ::close(file);
        ::close(fd);
      },
      limits);
  storage = server.Storage();
  constexpr size_t kModeLength = sizeof kTokenMode - 1;
  if (size >= kModeLength && std::memcmp(data, kTokenMode, kModeLength) == 0) {
    server.RequireJoinTokens(strongbox::JoinTokenKey(kFuzzSecret), [] { return kFuzzNow; });
    data += kModeLength;
    size -= kModeLength;
  }
  uint32_t now = 0;
  server.AddRoom(1);
  server.AddRoom(2);
  std::vector<std::unique_ptr<FuzzConnection>> all;   // owned here, freed when released
  std::vector<FuzzConnection*> open;                  // connections the script can name
  int accepted = 0;

  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t op = data[at] % 8;
    const bool timePasses = (data[at] & 0x80) != 0;
    const uint8_t which = data[at + 1];
    FuzzConnection* c = open.empty() ? nullptr : open[which % open.size()];
    at += 2;
    switch (op) {
      case 0:
        if (open.size() < 8) {
          all.push_back(std::make_unique<FuzzConnection>(server, accepted++ % 2 == 0));
          open.push_back(all.back().get());
          server.Accepted(open.back(), now);
        }
        break;
      case 1: case 2: case 3: case 4: {
        if (at + 2 > size) break;
        size_t length = data[at] | (data[at + 1] << 8);
        at += 2;
        if (length > size - at) length = size - at;
        if (c && !c->released) server.Received(c, data + at, length);
        at += length;
        break;
      }
      case 5:
        if (c && !c->released) server.PeerClosed(c);
        break;
      case 6:
        if (timePasses) {
          now += 250u * (1 + which % 8);
          server.ExpirePending(now);
        } else if (c && !c->released) {
          c->Drain();
        }
        break;
      case 7:
        if (c == nullptr || data[at - 1] % 2) server.StopRoom(1 + data[at - 1] % 3);
        else server.AddRoom(1 + data[at - 1] % 3);
        break;
    }
    server.FlushQueued();
    CheckLimits(server, limits);
    // Free what the server released, as the sockets' deferred deletion would.
    for (size_t i = 0; i < open.size();) {
      if (open[i]->released) open.erase(open.begin() + static_cast<long>(i));
      else ++i;
    }
    for (auto& owned : all)
      if (owned && owned->released) owned.reset();
  }

  server.CloseAll();
  if (server.Count() != 0) __builtin_trap();
  for (auto& owned : all)
    if (owned && !owned->released) __builtin_trap();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(g_storage))
    if (entry.is_regular_file()) __builtin_trap();  // a file outlived its room
  return 0;
}
