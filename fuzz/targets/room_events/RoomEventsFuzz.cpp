// What a server of a cluster reads from Redis, from a Redis that may be damaged
// or hostile: a script of entries [what][length u16][bytes], where `what` % 4 is
//   0: a channel message, whose events are applied to room 1 in full
//   1: an event applied ahead of the order (to the members only)
//   2: an event applied when its turn comes (to the room only)
//   3: a room state, loaded into room 1 (its members told what changed)
// Room 1 has three members (one linked to a transfer connection) and a stored
// upload before the script starts. Decoded events and states must encode back
// to what decodes the same; after every entry every member is still listed
// once and a record's stored file has a name the server makes. At the end the
// server must hold nothing, and have left no file behind unless a state replaced
// the room's records or members of other servers are still listed (the room
// and its files go on there).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "protocol/Packet.h"
#include "strongbox/RoomEvent.h"
#include "strongbox/RoomFeed.h"
#include "strongbox/RoomServer.h"
#include "strongbox/StorageNames.h"

namespace {

using strongbox::Connection;
using strongbox::RoomServer;

std::string g_storage;

class FuzzConnection : public Connection {
 public:
  explicit FuzzConnection(RoomServer& server) : Connection(server) {}
  void Flush() override {
    if (released) __builtin_trap();
    sendQueue().Consume(sendQueue().PendingSize());
  }
  int DetachTransport() override { return -1; }
  void Release() override {
    if (released) __builtin_trap();
    released = true;
  }
  bool released = false;
};

std::vector<uint8_t> Packet(uint8_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> packet(protocol::kPacketHeaderSize + body.size());
  protocol::EncodePacketHeader(packet.data(), type, static_cast<uint16_t>(body.size()));
  std::copy(body.begin(), body.end(), packet.begin() + protocol::kPacketHeaderSize);
  return packet;
}

void Feed(RoomServer& server, Connection* c, const std::vector<uint8_t>& packet) {
  server.Received(c, packet.data(), packet.size());
  server.FlushQueued();
}

std::vector<uint8_t> JoinBody() {
  const std::string text = "580\n127.0.0.1\t3.06";
  std::vector<uint8_t> body = {0xAE, 0x08, 0, 0, 1, 0, 0, 0};
  body.insert(body.end(), text.begin(), text.end());
  body.insert(body.end(), 4, 0);
  return body;
}

// Decoded again after encoding, an event or state is the same.
void CheckEventCodec(const strongbox::RoomEvent& event) {
  std::string again;
  strongbox::EncodeRoomEvent(event, &again);
  strongbox::DecodedEvent back;
  if (!strongbox::DecodeRoomEvent(again, &back)) __builtin_trap();
  std::string twice;
  strongbox::EncodeRoomEvent(back.event, &twice);
  if (twice != again) __builtin_trap();
}

// A message's events are its bytes after the first line, cut where its lengths say.
void CheckMessage(std::string_view text, const strongbox::ChannelMessage& message) {
  if (message.events.empty()) __builtin_trap();
  const char* at = text.data() + text.find('\n') + 1;
  for (std::string_view event : message.events) {
    if (event.empty() || event.data() != at) __builtin_trap();
    at += event.size();
  }
  if (at != text.data() + text.size()) __builtin_trap();
}

void ApplyEvent(RoomServer& server, strongbox::Room& room, std::string_view bytes, RoomServer::Delivery delivery) {
  strongbox::DecodedEvent decoded;
  if (!strongbox::DecodeRoomEvent(bytes, &decoded)) return;
  CheckEventCodec(decoded.event);
  server.Apply(room, decoded.event, delivery);
}

void CheckRoom(const strongbox::Room& room) {
  std::set<uint32_t> numbers;
  for (const Connection* m : room.members)
    if (!numbers.insert(m->memberNumber()).second || room.remote.count(m->memberNumber())) __builtin_trap();
  // Only names the server makes: nothing else is ever opened or removed.
  for (const strongbox::FileRecord& record : room.files)
    if (!record.storedName.empty() && !strongbox::IsStoredFileName(record.storedName)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/room-events-fuzz-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  g_storage = std::string(pattern) + "/";
  std::atexit([] { std::filesystem::remove_all(g_storage); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_storage.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  std::vector<std::unique_ptr<FuzzConnection>> connections;
  bool reloaded = false, goesOn = false;
  {
    RoomServer server(g_storage, [](int fd, uint32_t, std::string) { ::close(fd); });
    server.AddRoom(1);
    strongbox::Room& room = *server.FindRoom(1);
    for (int i = 0; i < 3; ++i) {
      connections.push_back(std::make_unique<FuzzConnection>(server));
      server.Accepted(connections.back().get(), 0);
      Feed(server, connections.back().get(), Packet(0x64, JoinBody()));
    }
    // A stored upload of the first member, through a linked connection.
    connections.push_back(std::make_unique<FuzzConnection>(server));
    Connection* link = connections.back().get();
    server.Accepted(link, 0);
    Feed(server, link, Packet(0x77, {1, 0, 0, 0, 120, 0, 0, 0}));
    Feed(server, link, Packet(0x7B, {120, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 'a', '.', 'p', 'g', 'x', 0, 0, 0, 0}));
    Feed(server, link, Packet(0x7C, {'a', 'b', 'c'}));
    Feed(server, link, Packet(0x7D, {}));

    size_t at = 0;
    while (at + 3 <= size) {
      const uint8_t what = data[at] % 4;
      size_t length = data[at + 1] | (data[at + 2] << 8);
      at += 3;
      if (length > size - at) length = size - at;
      const std::string_view bytes(reinterpret_cast<const char*>(data + at), length);
      at += length;
      if (what == 3) {
        std::optional<strongbox::RoomState> state = strongbox::DecodeRoomState(bytes);
        if (!state) continue;
        if (strongbox::EncodeRoomState(*state).size() != bytes.size()) __builtin_trap();
        server.Reload(room, std::move(*state), true);
        reloaded = true;
      } else if (what == 0) {
        strongbox::ChannelMessage message;
        if (!strongbox::ParseChannelMessage(bytes, &message)) continue;
        CheckMessage(bytes, message);
        for (std::string_view event : message.events) ApplyEvent(server, room, event, RoomServer::Delivery::kAll);
      } else {
        ApplyEvent(server, room, bytes, what == 1 ? RoomServer::Delivery::kToMembers : RoomServer::Delivery::kToRoom);
      }
      server.FlushQueued();
      CheckRoom(room);
    }
    // Members of other servers left listed: the room goes on there, with its files.
    goesOn = !room.remote.empty();
    server.CloseAll();
    if (server.Count() != 0) __builtin_trap();
  }
  for (auto& c : connections)
    if (!c->released) __builtin_trap();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(g_storage)) {
    if (!entry.is_regular_file()) continue;
    if (!reloaded && !goesOn) __builtin_trap();  // a file outlived its room
    std::filesystem::remove(entry.path());
  }
  return 0;
}
