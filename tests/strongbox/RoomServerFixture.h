// The room logic driven directly: connections are recorders, files are real files
// in a temporary storage folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "protocol/Packet.h"
#include "strongbox/RoomServer.h"
#include "TestPackets.h"

namespace strongbox::test {

namespace fs = std::filesystem;


// A test harness that drives RoomServer directly. FakeConnection stands in for a socket: it
// records everything the server flushes into out and flags release, detach and keep-alive instead
// of acting on them. RoomServerTest gives each test a fresh temporary storage folder and server,
// and it owns every accepted connection. Its helpers send a packet and flush, join a room, link to
// a member and run a whole upload. TakePackets turns the recorded bytes back into packets and
// empties out, so each Take sees only what arrived since the last one. TearDown destroys the
// server first and then expects every connection to have been released.
class FakeConnection : public Connection {
 public:
  explicit FakeConnection(RoomServer& server) : Connection(server) {}
  // Moves all pending bytes of the send queue into out and consumes them, as a socket that takes
  // everything would. Writing after release fails the test.
  void Flush() override {
    if (released) ADD_FAILURE() << "a released connection was written to";
    SendQueue& queue = sendQueue();
    out.insert(out.end(), queue.Pending(), queue.Pending() + queue.PendingSize());
    queue.Consume(queue.PendingSize());
  }
  // Returns whatever descriptor a test put in detachFd, -1 by default, so a download test can see
  // it reach the download callback.
  int DetachTransport() override {
    detached = true;
    return detachFd;
  }
  void Release() override {
    EXPECT_FALSE(released) << "released twice";
    released = true;
  }
  void KeepAlive() override { keptAlive = true; }
  // Every byte flushed to this connection since the last TakePackets.
  Bytes out;
  bool keptAlive = false;
  bool released = false;
  bool detached = false;
  int detachFd = -1;
};

// type is byte 1 of the 4-byte header, body is the payload after the header, and whole is header
// plus payload, for comparing with Wrap.
struct Packet {
  uint8_t type;
  Bytes body;
  Bytes whole;
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the server wrote to the connection so far, as packets; forgotten then.
inline std::vector<Packet> TakePackets(FakeConnection* c) {
  std::vector<Packet> packets;
  size_t at = 0;
  // Reads packets while a whole header remains; leftover bytes shorter than a header are discarded
  // by the clear below.
  while (at + 4 <= c->out.size()) {
    const size_t length = protocol::PacketPayloadLength(c->out.data() + at);
    EXPECT_LE(at + 4 + length, c->out.size()) << "half a packet was written";
    Packet p;
    p.type = c->out[at + 1];
    p.body.assign(c->out.begin() + at + 4, c->out.begin() + at + 4 + length);
    p.whole.assign(c->out.begin() + at, c->out.begin() + at + 4 + length);
    packets.push_back(std::move(p));
    at += 4 + length;
  }
  c->out.clear();
  return packets;
}

// The server name starts 36 bytes into an announcement's body.
inline std::string ServerNameOf(const Packet& announcement) { return TextAt(announcement.body, 36); }

// The arguments of one call the server made to its download callback.
struct DownloadCall {
  int fd;
  uint32_t size;
  std::string name;
};

class RoomServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's and creates a fresh folder; storage_ keeps a trailing slash so that
    // file names can be appended to it.
    char pattern[] = "/tmp/strongbox-unit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    storage_ = std::string(pattern) + "/";
    Restart({});
  }

  // A new server on the same folder, with these limits; the old one closes
  // everything it held.
  void Restart(const ServerLimits& limits) {
    // The old server is destroyed before the new one is built on the same folder, so it has
    // released its connections and files first.
    server_.reset();
    server_ = std::make_unique<RoomServer>(
        storage_, [this](int fd, uint32_t size, std::string name) { downloads_.push_back({fd, size, std::move(name)}); },
        limits);
  }
  void TearDown() override {
    // The server goes first so that destroying it releases every connection; any connection still
    // unreleased then fails the test, before the folder is removed.
    server_.reset();
    for (auto& c : connections_) EXPECT_TRUE(c->released) << "a connection was never freed";
    fs::remove_all(storage_);
  }

  FakeConnection* Accept() {
    // connections_ owns each connection, so the pointers stay valid after release; the server gets
    // now_ as the accept tick.
    connections_.push_back(std::make_unique<FakeConnection>(*server_));
    server_->Accepted(connections_.back().get(), now_);
    return connections_.back().get();
  }

  RoomServer::Next SendBytes(FakeConnection* c, const Bytes& bytes) {
    RoomServer::Next next = server_->Received(c, bytes.data(), bytes.size());
    // Flushing after each receive puts queued output into out before the test reads it. A test
    // that wants to watch queues grow calls Received directly.
    server_->FlushQueued();
    return next;
  }
  RoomServer::Next Send(FakeConnection* c, uint8_t type, const Bytes& body) {
    return SendBytes(c, Wrap(type, body));
  }
  void Close(FakeConnection* c) {
    server_->PeerClosed(c);
    server_->FlushQueued();
  }

  std::vector<Packet> Take(FakeConnection* c) { return TakePackets(c); }

  // A member of `room`, its welcome and base URL packets consumed.
  FakeConnection* Join(uint16_t room) {
    FakeConnection* c = Accept();
    Send(c, 0x64, JoinBody(room));
    auto packets = Take(c);
    EXPECT_GE(packets.size(), 2u);
    if (packets.size() >= 2) {
      EXPECT_EQ(packets[0].type, 0x6A);
      EXPECT_EQ(packets[1].type, 0xA0);
    }
    // What follows the welcome stays for the test to read.
    for (size_t i = 2; i < packets.size(); ++i)
      c->out.insert(c->out.end(), packets[i].whole.begin(), packets[i].whole.end());
    return c;
  }

  // A connection linked to `member`.
  FakeConnection* Link(uint16_t room, FakeConnection* member) {
    FakeConnection* c = Accept();
    // Sends no link key, so it suits only rooms that accept keyless links.
    Send(c, 0x77, LinkBody(room, member->memberNumber()));
    EXPECT_EQ(c->role(), Connection::Role::kSecondary);
    return c;
  }

  // Uploads `content` on `c` and returns the '{' reply's server name.
  std::string Upload(FakeConnection* c, uint32_t owner, uint32_t view, const std::string& name,
                     const std::string& content) {
    Send(c, 0x7B, UploadBody(owner, view, static_cast<uint32_t>(content.size()), name));
    auto reply = Take(c);
    EXPECT_EQ(reply.size(), 1u);
    if (reply.size() != 1) return {};
    // Data goes in chunks of at most 4096 bytes. The server name is read at offset 12 of the
    // reply, after its three 4-byte numbers, and is empty when no reply came.
    for (size_t at = 0; at < content.size(); at += 4096)
      Send(c, 0x7C, Bytes(content.begin() + at, content.begin() + std::min(content.size(), at + 4096)));
    Send(c, 0x7D, {});
    auto done = Take(c);
    EXPECT_EQ(done.size(), 1u);
    if (!done.empty()) {
      EXPECT_EQ(done[0].type, 0x7D);
    }
    return TextAt(reply[0].body, 12);
  }

  size_t StoredFiles() {
    // Counts regular files only, so the incoming subfolder is not counted.
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(storage_))
      if (entry.is_regular_file()) ++n;
    return n;
  }

  std::string storage_;
  uint32_t now_ = 1000;  // tick count handed to the server
  std::vector<DownloadCall> downloads_;
  std::vector<std::unique_ptr<FakeConnection>> connections_;
  std::unique_ptr<RoomServer> server_;
};

}  // namespace strongbox::test
