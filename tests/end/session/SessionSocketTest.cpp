/*
 * These tests drive SessionSocket over loopback against a ScriptedPeer that writes raw bytes and
 * reads framed packets. RecordingOwner keeps every callback the socket makes, and its onPacket and
 * onClosed hooks let a test act inside the callbacks. The fixture connects in SetUp, either at
 * once or after OnClientConnected reports 0, then lets the peer accept. Tests advance the event
 * loop with PumpEvents, WaitUntil and DeliverPostedEvents. The queue tests use sockets that never
 * connect, so queued bytes stay put and the queue's limits show.
 */
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "coding/LittleEndian.h"
#include "protocol/Packet.h"
#include "session/SessionSocket.h"

using session::SessionSocket;
using testing_support::DeliverPostedEvents;
using testing_support::MakePacket;
using testing_support::PumpEvents;
using testing_support::ScriptedPeer;
using testing_support::TraceCapture;
using testing_support::WaitUntil;
using namespace std::chrono_literals;

namespace {

// Copies each delivered packet. OnPacket's return value goes back to the socket: 1 by default, or
// whatever onPacket returns. The stop test has it return 0 after Close.
class RecordingOwner : public session::SessionSocketOwner {
 public:
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int> connected;
  int closed = 0;
  std::vector<long> progress;
  int fileSent = 0;
  std::function<int(SessionSocket*)> onPacket;
  std::function<void(SessionSocket*)> onClosed;

  int OnPacket(SessionSocket* client, uint8_t* packet, int length) override {
    packets.emplace_back(packet, packet + length);
    return onPacket ? onPacket(client) : 1;
  }
  void OnClientConnected(SessionSocket*, int error) override { connected.push_back(error); }
  void OnClientClosed(SessionSocket* client) override {
    ++closed;
    if (onClosed) onClosed(client);
  }
  void OnFileProgress(SessionSocket*, long bytesRead) override { progress.push_back(bytesRead); }
  void OnFileSent(SessionSocket*) override { ++fileSent; }
};

std::vector<uint8_t> Payload(size_t n) {
  std::vector<uint8_t> bytes(n);
  // Byte i is (i * 7 + 1) mod 256, for example 1, 8, 15 for i = 0, 1, 2. Shifted, dropped or
  // reordered bytes therefore change the data.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

class SessionSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The owner is set before Connect so an asynchronous connect reaches it. Connect returns false
    // with kWouldBlock when the connection completes later, and any other error fails the setup.
    client_->SetOwner(&owner_);
    ASSERT_TRUE(client_->Create());
    if (!client_->Connect("127.0.0.1", peer_.Port())) {
      ASSERT_EQ(client_->LastError(), platform::AsyncSocket::kWouldBlock);
      ASSERT_TRUE(WaitUntil([&] { return !owner_.connected.empty(); }));
      ASSERT_EQ(owner_.connected[0], 0);
    }
    ASSERT_TRUE(peer_.Accept());
  }
  // client_ is nullptr when a test has already destroyed the socket, as the close-notification
  // test does.
  void TearDown() override { platform::AsyncSocket::Destroy(client_); }

  // Sends a marker packet and reads the next packet: true when that is it, i.e.
  // nothing else was sent before.
  bool NextPacketIsAMarker() {
    // Sends a type 0x71 packet carrying "mk". The peer reads packets in order, so the first packet
    // read must be this one for the check to pass.
    const std::vector<uint8_t> marker = MakePacket(0x71, {'m', 'k'});
    if (client_->SendPacket(marker.data(), static_cast<int>(marker.size())) != 0) return false;
    auto packet = peer_.ReadPacket();
    return packet && MakePacket(packet->type, packet->payload) == marker;
  }

  ScriptedPeer peer_;
  RecordingOwner owner_;
  // The socket is heap-allocated because the fixture releases it through AsyncSocket::Destroy
  // rather than delete.
  SessionSocket* client_ = new SessionSocket;
};

}  // namespace

TEST_F(SessionSocketTest, PacketInPiecesIsDeliveredOnceComplete) {
  // A 300-byte payload makes a 304-byte packet, so the header is 4 bytes. The first four pieces
  // split the header, including single bytes, and the payload arrives in three more pieces. After
  // each piece but the last, nothing may be delivered yet.
  const std::vector<uint8_t> packet = MakePacket(0x6F, Payload(300));
  const std::vector<std::pair<size_t, size_t>> pieces = {{0, 1}, {1, 3}, {3, 4}, {4, 50}, {50, 51}, {51, 304}};
  for (auto [from, to] : pieces) {
    ASSERT_TRUE(peer_.Write({packet.begin() + from, packet.begin() + to}));
    PumpEvents(15ms);
    if (to < packet.size()) {
      EXPECT_TRUE(owner_.packets.empty()) << "delivered after " << to << " bytes";
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return owner_.packets.size() == 1; }));
  EXPECT_EQ(owner_.packets[0], packet);
}

TEST_F(SessionSocketTest, BackToBackPacketsIncludingAnEmptyOneArriveInOrder) {
  // An empty packet is a bare 4-byte header. It must still be delivered, in order, between its
  // neighbours in the same write.
  std::vector<uint8_t> stream = MakePacket(0x6A, Payload(44));
  const auto empty = MakePacket(0x55, {});
  const auto last = MakePacket(0xA0, {'u', 0});
  stream.insert(stream.end(), empty.begin(), empty.end());
  stream.insert(stream.end(), last.begin(), last.end());
  ASSERT_TRUE(peer_.Write(stream));
  ASSERT_TRUE(WaitUntil([&] { return owner_.packets.size() == 3; }));
  EXPECT_EQ(owner_.packets[0], MakePacket(0x6A, Payload(44)));
  EXPECT_EQ(owner_.packets[1], empty);
  EXPECT_EQ(owner_.packets[2], last);
}

TEST_F(SessionSocketTest, LargestPacketIsAcceptedAndOneByteMoreStopsReception) {
  TraceCapture trace;
  // The largest accepted packet is a 40956-byte payload, 40960 bytes with the header. A header
  // announcing 40957 is only traced. After it, even a valid packet is not delivered, yet the
  // socket stays valid and no close is reported.
  ASSERT_TRUE(peer_.Write(MakePacket(0x6F, Payload(40956))));
  ASSERT_TRUE(WaitUntil([&] { return owner_.packets.size() == 1; }));
  EXPECT_EQ(owner_.packets[0].size(), 40960u);

  std::vector<uint8_t> header(4);
  protocol::EncodePacketHeader(header.data(), 0x6F, 40957);
  ASSERT_TRUE(peer_.Write(header));
  ASSERT_TRUE(WaitUntil([&] { return trace.Contains("包太大：%d\n", "包太大：40957\n"); }));
  ASSERT_TRUE(peer_.Write(MakePacket(0x6F, Payload(10))));
  PumpEvents(100ms);
  EXPECT_EQ(owner_.packets.size(), 1u);
  EXPECT_TRUE(client_->IsValid()) << "the connection stays open";
  EXPECT_EQ(owner_.closed, 0);
}

TEST_F(SessionSocketTest, StopAnswerLeavesFollowingPacketsUnread) {
  // The owner closes the socket and answers 0 on the first packet. The second packet, which
  // arrived in the same write, must stay undelivered even after posted events run.
  owner_.onPacket = [](SessionSocket* client) {
    client->Close();
    return 0;
  };
  std::vector<uint8_t> stream = MakePacket(0x6A, Payload(44));
  const auto second = MakePacket(0x6F, Payload(8));
  stream.insert(stream.end(), second.begin(), second.end());
  ASSERT_TRUE(peer_.Write(stream));
  ASSERT_TRUE(WaitUntil([&] { return owner_.packets.size() == 1; }));
  ASSERT_TRUE(DeliverPostedEvents());
  EXPECT_EQ(owner_.packets.size(), 1u);
}

TEST_F(SessionSocketTest, PacketsQueuedAreWrittenInOrder) {
  const auto first = MakePacket(0x64, Payload(30));
  // The raw form sends the bytes as given. The typed form builds the header itself, beginning with
  // the 0x1C marker. Once both packets have been read, the queue is empty.
  ASSERT_EQ(client_->SendPacket(first.data(), static_cast<int>(first.size())), 0);
  const auto payload = Payload(16);
  ASSERT_EQ(client_->SendPacket(0x6F, payload.data(), static_cast<int>(payload.size())), 0);
  auto a = peer_.ReadPacket();
  auto b = peer_.ReadPacket();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->marker, 0x1C);
  EXPECT_EQ(a->type, 0x64);
  EXPECT_EQ(a->payload, Payload(30));
  EXPECT_EQ(b->type, 0x6F);
  EXPECT_EQ(b->payload, payload);
  EXPECT_EQ(client_->QueuedBytes(), 0);
}

TEST(SessionSocketQueue, RefusesWhatDoesNotFitWhole) {
  // Not connected: nothing drains, so the queue's own limits show.
  const std::vector<uint8_t> big(40101, 0x1C);
  struct Case {
    int alreadyQueued;
    int length;
    int expected;
  } cases[] = {
      {0, 40100, 0}, {0, 40101, -1}, {0, 0, -1}, {0, -5, -1}, {40000, 100, 0}, {40000, 101, -1},
  };
  for (const Case& c : cases) {
    SessionSocket client;
    if (c.alreadyQueued > 0) {
      ASSERT_EQ(client.SendPacket(big.data(), c.alreadyQueued), 0);
    }
    EXPECT_EQ(client.SendPacket(big.data(), c.length), c.expected)
        << c.alreadyQueued << " + " << c.length;
    EXPECT_EQ(client.QueuedBytes(), c.alreadyQueued + (c.expected == 0 ? c.length : 0));
  }
}

TEST(SessionSocketQueue, HeaderAndPayloadAreQueuedTogetherOrNotAtAll) {
  SessionSocket client;
  const std::vector<uint8_t> payload(40100, 1);
  // The typed form queues the 4-byte header together with its payload: 40096 + 4 = 40100 fits,
  // while 40097 would make 40101 and queues nothing. Reset empties the queue. A typed packet with
  // no payload is accepted as a bare 4-byte header, unlike a raw length of 0.
  EXPECT_EQ(client.SendPacket(0x6F, payload.data(), 40096), 0);
  EXPECT_EQ(client.QueuedBytes(), 40100);
  client.Reset();
  EXPECT_EQ(client.QueuedBytes(), 0);
  EXPECT_EQ(client.SendPacket(0x6F, payload.data(), 40097), -1);
  EXPECT_EQ(client.QueuedBytes(), 0);
  EXPECT_EQ(client.SendPacket(0x7D, nullptr, 0), 0);
  EXPECT_EQ(client.QueuedBytes(), 4);
}

TEST(SessionSocketQueue, PacketsQueuedWhileConnectingLeaveOnceConnected) {
  ScriptedPeer peer;
  RecordingOwner owner;
  SessionSocket client;
  client.SetOwner(&owner);
  ASSERT_TRUE(client.Create());
  // The packet is queued right after Connect, whether or not the connection completed at once, and
  // before the peer accepts. It must still reach the peer once connected.
  const bool immediate = client.Connect("127.0.0.1", peer.Port());
  const auto payload = Payload(12);
  ASSERT_EQ(client.SendPacket(0x64, payload.data(), 12), 0);
  ASSERT_TRUE(peer.Accept());
  auto packet = peer.ReadPacket();
  ASSERT_TRUE(packet) << (immediate ? "connected at once" : "connected later");
  EXPECT_EQ(packet->payload, payload);
}

class SessionSocketFileTest : public SessionSocketTest {
 protected:
  // Writes Payload(size) into the test folder. A name used again overwrites the earlier file.
  std::string MakeFile(const std::string& name, size_t size) {
    const std::string path = (dir_.path() + "/" + QString::fromStdString(name)).toStdString();
    std::ofstream out(path, std::ios::binary);
    const auto bytes = Payload(size);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    return path;
  }
  QTemporaryDir dir_;
};

TEST_F(SessionSocketFileTest, FilesAreStreamedAsHeaderDataAndEnd) {
  struct Case {
    size_t size;
    std::vector<size_t> dataPackets;
  } cases[] = {
      {4096, {4096}},
      {4097, {4096, 1}},
      {10000, {4096, 4096, 1808}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TraceCapture trace;
    // The fixture's owner and socket are shared by all three cases, so the counters are reset for
    // each case.
    owner_.fileSent = 0;
    owner_.progress.clear();
    const std::string path = MakeFile("lesson.pgx", c.size);
    ASSERT_EQ(client_->StartFile(path, 7, 1001), static_cast<long>(c.size));

    auto header = peer_.ReadPacket();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->type, 0x7B);
    const std::string name = "lesson.pgx";
    // The header payload holds three u32 values (the two numbers passed to StartFile and the
    // size), then the bare file name without its folder, then four zero bytes: 12 + 10 + 4 = 26
    // for "lesson.pgx".
    ASSERT_EQ(header->payload.size(), 12 + name.size() + 4);
    EXPECT_EQ(coding::DecodeU32(header->payload.data()), 7u);
    EXPECT_EQ(coding::DecodeU32(header->payload.data() + 4), 1001u);
    EXPECT_EQ(coding::DecodeU32(header->payload.data() + 8), c.size);
    EXPECT_EQ(std::string(header->payload.begin() + 12, header->payload.begin() + 12 + name.size()), name);
    EXPECT_EQ(std::vector<uint8_t>(header->payload.end() - 4, header->payload.end()),
              std::vector<uint8_t>(4, 0));

    std::vector<uint8_t> content;
    // Data packets (type 0x7C) carry at most 4096 bytes, for example 10000 = 4096 + 4096 + 1808.
    // Each one is traced with its length, and they end with an empty 0x7D packet.
    for (size_t expected : c.dataPackets) {
      auto data = peer_.ReadPacket();
      ASSERT_TRUE(data);
      EXPECT_EQ(data->type, 0x7C);
      EXPECT_EQ(data->payload.size(), expected);
      content.insert(content.end(), data->payload.begin(), data->payload.end());
      EXPECT_TRUE(trace.Contains("filedata:%d\n", "filedata:" + std::to_string(expected) + "\n"));
    }
    auto end = peer_.ReadPacket();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->type, 0x7D);
    EXPECT_TRUE(end->payload.empty());
    EXPECT_EQ(content, Payload(c.size));
    ASSERT_TRUE(WaitUntil([&] { return owner_.fileSent == 1; }));
    EXPECT_FALSE(client_->IsStreamingFile());
    EXPECT_TRUE(NextPacketIsAMarker()) << "nothing follows the end packet";
    ASSERT_FALSE(owner_.progress.empty());
    // The last progress report equals the whole file size.
    EXPECT_EQ(owner_.progress.back(), static_cast<long>(c.size));
  }
}

TEST_F(SessionSocketFileTest, NothingStartsForEmptyMissingOrSecondFile) {
  // An empty file and a missing one both return 0 and send nothing, as the marker being the next
  // packet shows.
  EXPECT_EQ(client_->StartFile(MakeFile("empty.doc", 0), 7, 1), 0);
  EXPECT_EQ(client_->StartFile((dir_.path() + "/missing.doc").toStdString(), 7, 1), 0);
  EXPECT_FALSE(client_->IsStreamingFile());
  EXPECT_TRUE(NextPacketIsAMarker());

  // A second file while one streams is refused; the first goes on.
  // Big enough that the socket cannot take it all at once.
  const size_t size = 16u << 20;
  const std::string big = MakeFile("big.pgx", size);
  ASSERT_EQ(client_->StartFile(big, 7, 2), static_cast<long>(size));
  ASSERT_TRUE(client_->IsStreamingFile());
  EXPECT_EQ(client_->StartFile(MakeFile("other.pgx", 10), 7, 3), 0);
  size_t received = 0;
  // Collects data packets until the end packet. The file's header, and any other type, is skipped;
  // the sum must be exactly the first file's size.
  for (;;) {
    auto packet = peer_.ReadPacket();
    ASSERT_TRUE(packet);
    if (packet->type == 0x7C) received += packet->payload.size();
    if (packet->type == 0x7D) break;
  }
  EXPECT_EQ(received, size);
}

TEST_F(SessionSocketTest, OwnerMayDestroyTheClientInsideItsCloseNotification) {
  // Destroys the socket from inside OnClientClosed and nulls client_, so TearDown destroys
  // nothing. Delivering the posted events afterwards must not report the close a second time.
  owner_.onClosed = [this](SessionSocket* client) {
    client->Close();
    platform::AsyncSocket::Destroy(client);
    client_ = nullptr;
  };
  peer_.CloseConnection();
  ASSERT_TRUE(WaitUntil([&] { return client_ == nullptr; }));
  ASSERT_TRUE(DeliverPostedEvents());
  EXPECT_EQ(owner_.closed, 1);
}
