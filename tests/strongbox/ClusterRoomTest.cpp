// The room logic of two servers whose rooms are one (a bus in memory instead of
// Redis): one order for the members of both, joiners told the room wherever
// they come, 'q' and links across servers, the room's capacity across servers,
// and what members hear when a member or a whole server goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FakeBus.h"
#include "RoomServerFixture.h"
#include "TestPackets.h"
#include "strongbox/JoinToken.h"
#include "strongbox/RoomServer.h"
#include "strongbox/StorageFolder.h"

namespace strongbox::test {
namespace {

// Two RoomServers share one storage directory and a FakeBus, each serving room 1; tests drive them
// through FakeConnections and call bus_.Deliver() before checking what another server saw.
class TwoServersTest : public ::testing::Test {
 protected:
  struct Node {
    std::unique_ptr<RoomServer> server;
    // Owned here; TearDown checks that each was released once its server is gone.
    std::vector<std::unique_ptr<FakeConnection>> connections;
  };

  void SetUp() override {
    // mkdtemp replaces the XXXXXX with a unique name; the trailing slash lets file names be
    // appended to storage_ directly.
    char pattern[] = "/tmp/strongbox-cluster-unit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    storage_ = std::string(pattern) + "/";
    for (int i = 0; i < 2; ++i) StartNode();
  }
  void TearDown() override {
    // Servers go first, so their teardown can release every connection before the check; the
    // directory goes last.
    for (Node& node : nodes_) node.server.reset();
    for (Node& node : nodes_)
      for (auto& c : node.connections) EXPECT_TRUE(c->released) << "a connection was never freed";
    fs::remove_all(storage_);
  }

  Node& StartNode() {
    // nodes_ is a deque, so emplace_back keeps references such as Node& a valid when a later
    // StartNode adds a node.
    nodes_.emplace_back();
    Node& node = nodes_.back();
    // Every node's folder is given the same storage_, and StoredFiles counts the regular files
    // there.
    auto folder = std::make_shared<StorageFolder>(storage_, "node" + std::to_string(nodes_.size()));
    // The callback closes the descriptor it is handed.
    node.server = std::make_unique<RoomServer>(folder, [](int fd, uint32_t, std::string) { ::close(fd); });
    bus_.Attach(*node.server);
    node.server->AddRoom(1);
    return node;
  }

  FakeConnection* Accept(Node& node) {
    node.connections.push_back(std::make_unique<FakeConnection>(*node.server));
    node.server->Accepted(node.connections.back().get(), 1000);
    return node.connections.back().get();
  }
  void Send(Node& node, FakeConnection* c, uint8_t type, const Bytes& body) {
    const Bytes packet = Wrap(type, body);
    // FlushQueued moves what the server queued out to the connections, so a test can read replies
    // right after Send.
    node.server->Received(c, packet.data(), packet.size());
    node.server->FlushQueued();
  }
  size_t StoredFiles() const {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(storage_))
      if (entry.is_regular_file()) ++n;
    return n;
  }
  // A member of room 1 on `node`, its welcome and base URL consumed, the rest of
  // what it was told kept in *told.
  FakeConnection* Join(Node& node, std::vector<Packet>* told = nullptr, const std::string& account = "580") {
    FakeConnection* c = Accept(node);
    Send(node, c, 0x64, JoinBody(1, account));
    // Deliver runs before the packets are read, as the join's answers come only after the bus has
    // run.
    bus_.Deliver();
    std::vector<Packet> packets = TakePackets(c);
    EXPECT_GE(packets.size(), 2u);
    // With fewer than two packets the failure is recorded and *told is left untouched.
    if (packets.size() < 2) return c;
    EXPECT_EQ(packets[0].type, 0x6A);
    EXPECT_EQ(packets[1].type, 0xA0);
    if (told) told->assign(packets.begin() + 2, packets.end());
    return c;
  }
  FakeConnection* Link(Node& node, uint32_t member, uint64_t key = 0) {
    FakeConnection* c = Accept(node);
    Send(node, c, 0x77, LinkBody(1, member, key));
    return c;
  }
  // The upload's server name from the acknowledgement.
  std::string Upload(Node& node, FakeConnection* link, uint32_t owner, uint32_t view, const std::string& content) {
    // An upload is three packets: 0x7B with owner, view, size and file name, 0x7C with the content
    // and an empty 0x7D; two replies are expected, the first holding the server name from body
    // offset 12.
    Send(node, link, 0x7B, UploadBody(owner, view, static_cast<uint32_t>(content.size()), "lesson.pgx"));
    Send(node, link, 0x7C, Bytes(content.begin(), content.end()));
    Send(node, link, 0x7D, {});
    bus_.Deliver();
    const std::vector<Packet> replies = TakePackets(link);
    EXPECT_EQ(replies.size(), 2u);
    return replies.empty() ? std::string() : TextAt(replies[0].body, 12);
  }
  void Close(Node& node, FakeConnection* c) {
    // No Deliver here: tests run the bus themselves to see the leave on other servers.
    node.server->PeerClosed(c);
    node.server->FlushQueued();
  }

  std::string storage_;
  FakeBus bus_;
  std::deque<Node> nodes_;
};

// The relayed actions a member was told, by their first payload byte.
std::vector<int> ActionMarks(const std::vector<Packet>& packets) {
  std::vector<int> marks;
  // The body's first 8 bytes are the action header, so byte 8 is the first payload byte, here the
  // sender's index i.
  for (const Packet& p : packets)
    if (p.type == 0x6F && p.body.size() > 8) marks.push_back(p.body[8]);
  return marks;
}

TEST_F(TwoServersTest, MembersOfBothServersHearTheRoomInOneOrder) {
  Node& a = nodes_[0];
  Node& b = nodes_[1];
  FakeConnection* senderA = Join(a);
  FakeConnection* listenerA = Join(a);
  FakeConnection* senderB = Join(b);
  FakeConnection* listenerB = Join(b);
  // Both send before anybody hears of the other's: the bus's order decides.
  std::vector<int> sent;
  // Cases 0 and 3 come from B, the rest from A; delivering after case 2 fixes the first three
  // before the rest are sent, yet listeners on both servers must hear 0 to 5 in the same order.
  for (int i = 0; i < 6; ++i) {
    const bool fromA = i % 3 != 0;
    Send(fromA ? a : b, fromA ? senderA : senderB, 0x6F,
         ActionBody(5, 1, static_cast<uint16_t>((fromA ? senderA : senderB)->memberNumber()), Bytes(8, static_cast<uint8_t>(i))));
    sent.push_back(i);
    if (i == 2) bus_.Deliver();
  }
  bus_.Deliver();
  EXPECT_EQ(ActionMarks(TakePackets(listenerA)), sent);
  EXPECT_EQ(ActionMarks(TakePackets(listenerB)), sent);
  // Each sender hears the other's, never its own.
  EXPECT_EQ(ActionMarks(TakePackets(senderA)), std::vector<int>({0, 3}));
  EXPECT_EQ(ActionMarks(TakePackets(senderB)), std::vector<int>({1, 2, 4, 5}));
}

TEST_F(TwoServersTest, AJoinerOnTheOtherServerIsToldTheRoom) {
  Node& a = nodes_[0];
  Node& b = nodes_[1];
  FakeConnection* presenter = Join(a);
  const uint16_t p = static_cast<uint16_t>(presenter->memberNumber());
  const std::string content = "the lesson's pages";
  // Upload as view 5 through a link for the presenter; the upload, the two actions and the room
  // text reach B only through the bus.
  const std::string serverName = Upload(a, Link(a, p), p, 5, content);
  ASSERT_FALSE(serverName.empty());
  Send(a, presenter, 0x6F, ActionBody(10, 30, p));
  Send(a, presenter, 0x6F, ActionBody(7, 5, p, {3, 0}));
  Send(a, presenter, 0x84, Body().Text("maths").Zeros(1));
  bus_.Deliver();

  std::vector<Packet> told;
  Join(b, &told);
  // After its welcome the joiner on B hears the upload's 0xAB announcement, then both actions in
  // the order sent; the 0x84 text is not replayed but shows in B's room.
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[0].type, 0xAB);
  EXPECT_EQ(ServerNameOf(told[0]), serverName);
  EXPECT_EQ(told[1].whole, Wrap(0x6F, ActionBody(10, 30, p)));
  EXPECT_EQ(told[2].whole, Wrap(0x6F, ActionBody(7, 5, p, {3, 0})));
  // The server name is the stored file's name, then '&' and more; the part before '&' names the
  // file in the shared directory.
  EXPECT_EQ(ReadFile(storage_ + serverName.substr(0, serverName.find('&'))), content);
  // The room's text is the room's too.
  EXPECT_EQ(b.server->FindRoom(1)->text, "maths");
}

TEST_F(TwoServersTest, AServerThatStartsLaterServesTheRoomAsItIs) {
  Node& a = nodes_[0];
  FakeConnection* presenter = Join(a);
  const uint16_t p = static_cast<uint16_t>(presenter->memberNumber());
  const std::string serverName = Upload(a, Link(a, p), p, 5, "pages");
  // A third node started after the upload must still announce that upload to its first joiner.
  Node& c = StartNode();
  std::vector<Packet> told;
  Join(c, &told);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(ServerNameOf(told[0]), serverName);
  // Its start left the stored file of the running server alone.
  EXPECT_EQ(ReadFile(storage_ + serverName.substr(0, serverName.find('&'))), "pages");
}

TEST_F(TwoServersTest, AddressedPacketsAndLinksCrossServers) {
  Node& a = nodes_[0];
  Node& b = nodes_[1];
  FakeConnection* onA = Join(a);
  FakeConnection* onB = Join(b);
  FakeConnection* other = Join(b);
  // 0x71 carries the target's number as a u16 and then an action; sent on A, it reaches only its
  // target on B, unchanged.
  const Bytes q = Wrap(0x71, Body().U16(static_cast<uint16_t>(onB->memberNumber())).Raw(ActionBody(7, 1, 1, {1, 0})));
  a.server->Received(onA, q.data(), q.size());
  bus_.Deliver();
  EXPECT_EQ(onB->out, q);
  EXPECT_TRUE(other->out.empty());
  TakePackets(onB);

  // A transfer connection on B for the member on A: with the member's key, not
  // with another.
  struct Case {
    const char* what;
    uint64_t key;
    bool links;
  } cases[] = {{"the member's key", onA->linkKey(), true}, {"another key", onA->linkKey() ^ 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeConnection* link = Link(b, onA->memberNumber(), c.key);
    EXPECT_EQ(link->role() == Connection::Role::kSecondary, c.links);
    EXPECT_EQ(link->released, !c.links);
    if (!c.links) continue;
    // An upload through it is announced to everybody but the member itself.
    const uint16_t owner = static_cast<uint16_t>(onA->memberNumber());
    const std::string name = Upload(b, link, owner, 7, "picture");
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(TakePackets(onA).empty());
    for (FakeConnection* m : {onB, other}) {
      const std::vector<Packet> told = TakePackets(m);
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(ServerNameOf(told[0]), name);
    }
  }
}

TEST_F(TwoServersTest, NumbersAreUniqueAndTheRoomHoldsTwoHundredAcrossServers) {
  std::set<uint32_t> numbers;
  // Alternating nodes, kCapacity members fill the one room, and each number must be unique across
  // both servers and fit in 16 bits.
  for (size_t i = 0; i < Room::kCapacity; ++i) {
    Node& node = nodes_[i % 2];
    FakeConnection* m = Join(node);
    EXPECT_TRUE(numbers.insert(m->memberNumber()).second) << "number " << m->memberNumber() << " twice";
    EXPECT_LE(m->memberNumber(), 0xFFFFu);
  }
  EXPECT_EQ(nodes_[0].server->FindRoom(1)->MemberCount(), Room::kCapacity);
  for (Node& node : nodes_) {
    FakeConnection* late = Accept(node);
    Send(node, late, 0x64, JoinBody(1));
    bus_.Deliver();
    EXPECT_TRUE(late->released);
    const std::vector<Packet> reply = TakePackets(late);
    ASSERT_EQ(reply.size(), 1u);
    // The refusal's id at offset 0 is 0 and its reason at offset 42 is kRefusedRoomFull, as in the
    // login reply layout.
    EXPECT_EQ(coding::DecodeU32(reply[0].body.data()), 0u);
    EXPECT_EQ(coding::DecodeU16(reply[0].body.data() + 42), protocol::kRefusedRoomFull);
  }
  // One leaves on A: there is room on B again, with a number nobody has.
  Close(nodes_[0], nodes_[0].connections.front().get());
  bus_.Deliver();
  FakeConnection* again = Join(nodes_[1]);
  EXPECT_EQ(again->role(), Connection::Role::kMember);
  // The freed number is in `numbers`, so the new member must get a number other than the one just
  // given back.
  EXPECT_EQ(numbers.count(again->memberNumber()), 0u);
}

TEST_F(TwoServersTest, WhenAServerDiesTheOthersHearItsMembersLeaveAndKeepTheRoom) {
  Node& a = nodes_[0];
  Node& b = nodes_[1];
  FakeConnection* presenter = Join(a);
  FakeConnection* second = Join(a);
  FakeConnection* stays = Join(b);
  const uint16_t p = static_cast<uint16_t>(presenter->memberNumber());
  const std::string serverName = Upload(a, Link(a, p), p, 5, "pages");
  // A web announcement and an action go to the room besides the upload.
  Send(a, presenter, 0xAB, AnnounceBody("web", p, 6, 0, "http://example.org/x"));
  Send(a, presenter, 0x6F, ActionBody(7, 5, p, {1, 0}));
  bus_.Deliver();
  TakePackets(stays);

  // A member leaving: the other server's members hear it.
  Close(a, second);
  bus_.Deliver();
  EXPECT_EQ(TakePackets(stays).at(0).whole, Wrap(0x65, Body().U32(second->memberNumber())));

  // After bus_.Kill and the server's destruction, Deliver must bring B a 0x65 with the presenter's
  // number, as for a member that left.
  bus_.Kill(*a.server);
  a.server.reset();
  bus_.Deliver();
  EXPECT_EQ(TakePackets(stays).at(0).whole, Wrap(0x65, Body().U32(p)));
  // The upload is the room's; the announcement only stood for its member.
  std::vector<Packet> told;
  Join(b, &told);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(ServerNameOf(told[0]), serverName);
  EXPECT_EQ(told[1].whole, Wrap(0x6F, ActionBody(7, 5, p, {1, 0})));
  // One stored file remains: the upload outlives its presenter and its server.
  EXPECT_EQ(StoredFiles(), 1u);
}

TEST_F(TwoServersTest, TheLastMemberAnywhereEmptiesTheRoomOnEveryServer) {
  Node& a = nodes_[0];
  Node& b = nodes_[1];
  FakeConnection* onA = Join(a);
  FakeConnection* onB = Join(b);
  const uint16_t p = static_cast<uint16_t>(onA->memberNumber());
  Upload(a, Link(a, p), p, 5, "pages");
  Close(a, onA);
  bus_.Deliver();
  EXPECT_EQ(StoredFiles(), 1u) << "a member on B is still in the room";
  EXPECT_EQ(a.server->FindRoom(1)->files.size(), 1u);
  Close(b, onB);
  bus_.Deliver();
  // Only the last member's leave, here on B, removes the stored file and empties the room's file
  // list on both servers.
  EXPECT_EQ(StoredFiles(), 0u);
  for (Node& node : nodes_) {
    EXPECT_TRUE(node.server->FindRoom(1)->files.empty());
    EXPECT_EQ(node.server->FindRoom(1)->MemberCount(), 0u);
  }
}

TEST_F(TwoServersTest, RightsAreTheSameOnEveryServer) {
  Node& a = nodes_[0];
  Node& b = nodes_[1];
  const std::string secret = "the cluster's secret, 32 bytes or more";
  // Both servers get the same token key and a clock fixed at 1700000000; the tokens below expire
  // 3600 seconds later, so they stay valid.
  for (Node& node : nodes_) node.server->RequireJoinTokens(JoinTokenKey(secret), [] { return int64_t{1700000000}; });
  const JoinTokenKey key(secret);
  auto token = [&key](const char* role) {
    JoinClaims claims;
    claims.room = 1;
    claims.role = std::string(role) == "presenter" ? TokenRole::kPresenter : TokenRole::kViewer;
    claims.name = role;
    claims.expires = 1700003600;
    return key.Mint(claims);
  };
  FakeConnection* presenter = Join(a, nullptr, token("presenter"));
  FakeConnection* viewer = Join(b, nullptr, token("viewer"));
  ASSERT_EQ(presenter->role(), Connection::Role::kMember);
  ASSERT_EQ(viewer->role(), Connection::Role::kMember);
  const uint16_t p = static_cast<uint16_t>(presenter->memberNumber());
  const std::string name = Upload(a, Link(a, p, presenter->linkKey()), p, 5, "pages");
  TakePackets(viewer);
  // The viewer's close of the presenter's document goes nowhere, on either side.
  Send(b, viewer, 0x6F, ActionBody(8, 5, p));
  bus_.Deliver();
  EXPECT_TRUE(TakePackets(presenter).empty());
  for (Node& node : nodes_) EXPECT_EQ(node.server->FindRoom(1)->files.size(), 1u);
  // The presenter's own close removes it everywhere.
  Send(a, presenter, 0x6F, ActionBody(8, 5, p));
  bus_.Deliver();
  EXPECT_EQ(TakePackets(viewer).size(), 1u);
  for (Node& node : nodes_) EXPECT_TRUE(node.server->FindRoom(1)->files.empty());
  EXPECT_EQ(StoredFiles(), 0u);
}

TEST_F(TwoServersTest, AnEventToldAheadOfTheOrderIsToldOnceAndKeptWhenItsTurnComes) {
  Node& a = nodes_[0];
  FakeConnection* sender = Join(a);
  FakeConnection* listener = Join(a);
  Room& room = *a.server->FindRoom(1);
  const Bytes pageTurn = Wrap(0x6F, ActionBody(7, 1, static_cast<uint16_t>(sender->memberNumber()), {4, 0}));
  RoomEvent event;
  event.kind = RoomEvent::Kind::kRelay;
  event.member = sender->memberNumber();
  event.packet = std::string_view(reinterpret_cast<const char*>(pageTurn.data()), pageTurn.size());
  struct Step {
    RoomServer::Delivery delivery;
    bool told;
    bool kept;
  } steps[] = {
      {RoomServer::Delivery::kToMembers, true, false},
      {RoomServer::Delivery::kToRoom, false, true},
  };
  for (const Step& step : steps) {
    // Apply with kToMembers tells the listener but leaves the room's saved packet alone; with
    // kToRoom it saves the packet without telling anyone again, so an event told ahead of its turn
    // reaches members once.
    a.server->Apply(room, event, step.delivery);
    a.server->FlushQueued();
    EXPECT_EQ(listener->out == pageTurn, step.told);
    EXPECT_EQ(room.savedPacket == pageTurn, step.kept);
    // Cleared so the next step sees only its own output.
    listener->out.clear();
  }
}

}  // namespace
}  // namespace strongbox::test
