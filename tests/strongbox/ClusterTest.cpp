// Real strongboxd servers of one cluster on 127.0.0.1, meeting in a
// redis-server of the test's own, driven by raw protocol clients: one order for
// two senders on two servers, a joiner on one server told what was done on
// another, 'q' across servers, member numbers and the room's capacity across
// three servers, a room stopped on one server, a server killed, Redis lost and
// started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ServerProcess.h"
#include "TestPeer.h"

namespace strongbox::test {
namespace {

namespace fs = std::filesystem;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/strongbox-cluster-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    shared_ = root_ + "/shared/";
    redisPort_ = FreeLoopbackPort();
    ASSERT_NE(redisPort_, 0);
    ASSERT_TRUE(redis_.Start(redisPort_)) << "redis-server did not start";
  }
  void TearDown() override {
    for (auto& node : nodes_) {
      if (!node) continue;
      const ExitResult result = node->Stop(SIGTERM);
      EXPECT_TRUE(result.exited);
      EXPECT_EQ(result.status, 0) << result.err;
    }
    redis_.Stop();
    fs::remove_all(root_);
  }

  // A server of room 1 in the cluster; it has read the room when this returns.
  ServerProcess& StartNode() {
    nodes_.push_back(std::make_unique<ServerProcess>());
    ServerProcess& node = *nodes_.back();
    EXPECT_TRUE(node.Start({"--room", "1", "--storage", shared_, "--redis",
                            "redis://127.0.0.1:" + std::to_string(redisPort_)}))
        << "strongboxd did not start";
    EXPECT_TRUE(WaitUntilUp(node)) << node.Command("count");
    return node;
  }
  static bool WaitUntilUp(ServerProcess& node, int timeoutMs = 10000) {
    const int64_t deadline = NowMs() + timeoutMs;
    while (NowMs() < deadline) {
      if (node.Command("count").find("redis up") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // A server hears of the room's members on other servers through Redis, a moment
  // after they joined or left there: its count is read until it says `expected`
  // or a few seconds passed, and the last answer returned.
  static std::string SettledCount(ServerProcess& node, const std::string& expected, int timeoutMs = 5000) {
    const int64_t deadline = NowMs() + timeoutMs;
    std::string count = node.Command("count");
    while (count != expected && NowMs() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      count = node.Command("count");
    }
    return count;
  }

  std::unique_ptr<TestPeer> Connect(ServerProcess& node) {
    auto peer = std::make_unique<TestPeer>();
    EXPECT_TRUE(peer->Connect(node.port()));
    return peer;
  }
  // A member of room 1; *number gets its number, *key its link key.
  std::unique_ptr<TestPeer> Member(ServerProcess& node, uint32_t* number = nullptr, uint64_t* key = nullptr) {
    auto peer = Connect(node);
    WirePacket welcome;
    const uint32_t n = peer->Join(1, "580", &welcome);
    EXPECT_NE(n, 0u);
    if (number) *number = n;
    if (key) *key = LinkKeyOf(welcome.body);
    return peer;
  }

  // The next packet of `type` (others are skipped), or nothing.
  static std::optional<WirePacket> Next(TestPeer& peer, uint8_t type, int timeoutMs = 10000) {
    const int64_t deadline = NowMs() + timeoutMs;
    while (NowMs() < deadline) {
      std::optional<WirePacket> p = peer.Read(static_cast<int>(deadline - NowMs()));
      if (!p) return std::nullopt;
      if (p->type == type) return p;
    }
    return std::nullopt;
  }

  // An upload through a transfer connection to `node` linked to `member`: the
  // server name from the acknowledgement.
  std::string Upload(ServerProcess& node, uint32_t member, uint64_t key, const std::string& content) {
    auto transfer = Connect(node);
    transfer->Send(0x77, LinkBody(1, member, key));
    transfer->Send(0x7B, UploadBody(member, 5, static_cast<uint32_t>(content.size()), "lesson.pgx"));
    for (size_t at = 0; at < content.size(); at += 4096)
      transfer->Send(0x7C, Bytes(content.begin() + static_cast<long>(at),
                                 content.begin() + static_cast<long>(std::min(content.size(), at + 4096))));
    transfer->Send(0x7D, {});
    auto ack = transfer->Read();
    auto done = transfer->Read();
    EXPECT_TRUE(ack && ack->type == 0x7B);
    EXPECT_TRUE(done && done->type == 0x7D);
    return ack ? TextAt(ack->body, 12) : std::string();
  }
  std::string Download(ServerProcess& node, const std::string& serverName) {
    const size_t amp = serverName.find('&');
    auto peer = Connect(node);
    peer->Send(0x4D, DownloadBody(static_cast<uint32_t>(std::stoul(serverName.substr(amp + 1))),
                                  "/" + serverName.substr(0, amp)));
    std::string data;
    EXPECT_TRUE(peer->ReadUntilClosed(&data, 10000));
    return data;
  }

  std::string root_, shared_;
  int redisPort_ = 0;
  RedisProcess redis_;
  std::vector<std::unique_ptr<ServerProcess>> nodes_;
};

// An action whose payload names its sender and its number.
Bytes Marked(char sender, uint32_t n) { return Wrap(0x6F, ActionBody(5, 1, 1, Body().Text(std::string(1, sender)).U32(n))); }

std::string MarkOf(const WirePacket& p) {
  if (p.type != 0x6F || p.body.size() < 13) return {};
  return std::string(1, static_cast<char>(p.body[8])) + std::to_string(coding::DecodeU32(p.body.data() + 9));
}

// The next `count` marked actions a peer hears.
std::vector<std::string> Marks(TestPeer& peer, size_t count) {
  std::vector<std::string> marks;
  while (marks.size() < count) {
    std::optional<WirePacket> p = peer.Read(10000);
    if (!p) break;
    const std::string mark = MarkOf(*p);
    if (!mark.empty()) marks.push_back(mark);
  }
  return marks;
}

std::vector<std::string> From(const std::vector<std::string>& marks, char sender) {
  std::vector<std::string> mine;
  for (const std::string& m : marks)
    if (m[0] == sender) mine.push_back(m);
  return mine;
}

TEST_F(ClusterTest, TwoSendersOnTwoServersAndEveryMemberHearsOneOrder) {
  ServerProcess& a = StartNode();
  ServerProcess& b = StartNode();
  auto senderA = Member(a), listenerA = Member(a), senderB = Member(b), listenerB = Member(b);
  constexpr uint32_t kEach = 300;
  std::thread fromB([&] {
    for (uint32_t i = 0; i < kEach; ++i) senderB->SendBytes(Marked('B', i));
  });
  for (uint32_t i = 0; i < kEach; ++i) senderA->SendBytes(Marked('A', i));
  fromB.join();
  const std::vector<std::string> heardA = Marks(*listenerA, 2 * kEach);
  const std::vector<std::string> heardB = Marks(*listenerB, 2 * kEach);
  ASSERT_EQ(heardA.size(), 2 * kEach);
  EXPECT_EQ(heardA, heardB) << "two members heard the room in two orders";
  // The senders hear each other in that order too, and each its own never.
  EXPECT_EQ(Marks(*senderA, kEach), From(heardA, 'B'));
  EXPECT_EQ(Marks(*senderB, kEach), From(heardA, 'A'));
  std::vector<std::string> inOrder;
  for (uint32_t i = 0; i < kEach; ++i) inOrder.push_back("A" + std::to_string(i));
  EXPECT_EQ(From(heardA, 'A'), inOrder);
}

TEST_F(ClusterTest, AJoinerOnAServerStartedLaterGetsWhatWasDoneOnAnother) {
  ServerProcess& a = StartNode();
  uint32_t p = 0;
  uint64_t key = 0;
  auto presenter = Member(a, &p, &key);
  std::string content(100000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  const std::string serverName = Upload(a, p, key, content);
  ASSERT_FALSE(serverName.empty());
  const Bytes newDocument = Wrap(0x6F, ActionBody(10, 30, static_cast<uint16_t>(p)));
  const Bytes pageTurn = Wrap(0x6F, ActionBody(7, 5, static_cast<uint16_t>(p), {3, 0}));
  presenter->SendBytes(newDocument);
  presenter->SendBytes(pageTurn);
  ASSERT_TRUE(presenter->RoundTrip(p));

  // The second server starts now: its start-up leaves the stored file alone.
  ServerProcess& b = StartNode();
  auto joiner = Connect(b);
  ASSERT_NE(joiner->Join(1), 0u);
  auto announcement = joiner->Read();
  ASSERT_TRUE(announcement);
  EXPECT_EQ(announcement->type, 0xAB);
  EXPECT_EQ(TextAt(announcement->body, 36), serverName);
  auto state = joiner->Read();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->whole, Wrap(0x6F, Bytes(newDocument.begin() + 4, newDocument.begin() + 12)));
  auto page = joiner->Read();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->whole, pageTurn);
  EXPECT_EQ(Download(b, serverName), content) << "the download from the other server differs";
}

TEST_F(ClusterTest, AddressedPacketsReachAMemberOnAnotherServer) {
  ServerProcess& a = StartNode();
  ServerProcess& b = StartNode();
  uint32_t target = 0, bystander = 0, sender = 0;
  auto onA = Member(a, &sender);
  auto onB = Member(b, &target);
  auto other = Member(b, &bystander);
  const Bytes q = Wrap(0x71, Body().U16(static_cast<uint16_t>(target)).Raw(ActionBody(7, 1, 1, {2, 0})));
  onA->SendBytes(q);
  auto got = onB->Read();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->whole, q);
  std::vector<WirePacket> before;
  ASSERT_TRUE(other->RoundTrip(bystander, &before));
  EXPECT_TRUE(before.empty()) << "a 'q' reached somebody else";
}

TEST_F(ClusterTest, NumbersAreUniqueAndTheRoomIsFullAtTwoHundredAcrossThreeServers) {
  ServerProcess* nodes[] = {&StartNode(), &StartNode(), &StartNode()};
  std::vector<std::unique_ptr<TestPeer>> members;
  std::set<uint32_t> numbers;
  for (int i = 0; i < 200; ++i) {
    uint32_t n = 0;
    members.push_back(Member(*nodes[i % 3], &n));
    ASSERT_NE(n, 0u) << "join " << i;
    EXPECT_LE(n, 0xFFFFu);
    EXPECT_TRUE(numbers.insert(n).second) << "number " << n << " given twice";
  }
  for (ServerProcess* node : nodes) {
    auto late = Connect(*node);
    late->Send(0x64, JoinBody(1));
    auto refusal = late->Read();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(coding::DecodeU32(refusal->body.data()), 0u);
    EXPECT_EQ(coding::DecodeU16(refusal->body.data() + 42), 2u) << "not refused as full";
  }
  const std::string settled = "count 67 members 67 cluster 200 redis up";
  EXPECT_EQ(SettledCount(*nodes[0], settled), settled);
  // One leaves on the third server; once the others heard of it, a join on the
  // first gets in, with a number nobody has.
  const uint32_t gone = *std::next(numbers.begin(), 2);
  members[2].reset();
  auto witness = std::move(members[0]);
  auto left = Next(*witness, 0x65);
  ASSERT_TRUE(left);
  EXPECT_EQ(coding::DecodeU32(left->body.data()), gone);
  uint32_t again = 0;
  auto newcomer = Member(*nodes[0], &again);
  EXPECT_NE(again, 0u);
  EXPECT_TRUE(numbers.count(again) == 0 || again == gone);
}

TEST_F(ClusterTest, AKilledServersMembersLeaveAndTheRoomGoesOnElsewhere) {
  ServerProcess& a = StartNode();
  ServerProcess& b = StartNode();
  ServerProcess& c = StartNode();
  uint32_t onA = 0, onB = 0, first = 0, second = 0;
  uint64_t key = 0;
  auto memberA = Member(a, &onA);
  auto memberB = Member(b, &onB);
  auto firstC = Member(c, &first, &key);
  auto secondC = Member(c, &second);
  const std::string content = "a document uploaded through the server that dies";
  const std::string serverName = Upload(c, first, key, content);
  const Bytes pageTurn = Wrap(0x6F, ActionBody(7, 5, static_cast<uint16_t>(first), {2, 0}));
  firstC->SendBytes(pageTurn);
  ASSERT_TRUE(firstC->RoundTrip(first));

  const int64_t killedAt = NowMs();
  const pid_t pid = c.pid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  nodes_[2]->Stop(0);
  nodes_[2].reset();
  for (TestPeer* survivor : {memberA.get(), memberB.get()}) {
    std::set<uint32_t> left;
    while (left.size() < 2) {
      auto notice = Next(*survivor, 0x65, 15000);
      ASSERT_TRUE(notice) << "the dead server's members did not leave";
      left.insert(coding::DecodeU32(notice->body.data()));
    }
    EXPECT_EQ(left, std::set<uint32_t>({first, second}));
  }
  std::printf("[ cluster  ] a killed server's members left after %lld ms\n",
              static_cast<long long>(NowMs() - killedAt));
  // The others go on, with the room's document and page.
  const Bytes action = Marked('A', 1);
  memberA->SendBytes(action);
  auto relayed = Next(*memberB, 0x6F);
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->whole, action);
  auto joiner = Connect(b);
  ASSERT_NE(joiner->Join(1), 0u);
  auto announcement = joiner->Read();
  ASSERT_TRUE(announcement && announcement->type == 0xAB);
  EXPECT_EQ(TextAt(announcement->body, 36), serverName);
  auto page = joiner->Read();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->whole, pageTurn);
  EXPECT_EQ(Download(a, serverName), content);
  const std::string settled = "count 1 members 1 cluster 3 redis up";
  EXPECT_EQ(SettledCount(a, settled), settled);
}

// The room stops on one server right after its member sent: the others still
// hear what was sent, then that the member left (both leave the stopping server
// on its way out, not at the end of a pass it no longer has for the room).
TEST_F(ClusterTest, ARoomStoppedOnOneServerTellsTheOthersWhatWasSentAndWhoLeft) {
  ServerProcess& a = StartNode();
  ServerProcess& b = StartNode();
  uint32_t gone = 0, stays = 0;
  auto onA = Member(a, &gone);
  auto onB = Member(b, &stays);
  const Bytes action = Marked('a', 1);
  onA->SendBytes(action);
  EXPECT_EQ(a.Command("stop 1"), "stop 1 1");
  auto relayed = Next(*onB, 0x6F);
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->whole, action);
  auto notice = Next(*onB, 0x65);
  ASSERT_TRUE(notice) << "the stopped room's member did not leave";
  EXPECT_EQ(coding::DecodeU32(notice->body.data()), gone);
  const std::string settled = "count 1 members 1 cluster 1 redis up";
  EXPECT_EQ(SettledCount(b, settled), settled);
}

TEST_F(ClusterTest, WhileRedisIsAwayMembersGoOnAmongThemselvesAndCatchUpAfter) {
  ServerProcess& a = StartNode();
  ServerProcess& b = StartNode();
  uint32_t p = 0, second = 0, onB = 0;
  auto presenter = Member(a, &p);
  auto secondA = Member(a, &second);
  auto memberB = Member(b, &onB);
  const Bytes pageTurn = Wrap(0x6F, ActionBody(7, 5, static_cast<uint16_t>(p), {4, 0}));
  presenter->SendBytes(pageTurn);
  ASSERT_TRUE(Next(*memberB, 0x6F));
  ASSERT_TRUE(Next(*secondA, 0x6F));

  redis_.Stop(SIGKILL);  // everything Redis held is gone
  // Members of one server still hear each other; the other server's do not.
  presenter->SendBytes(Marked('A', 1));
  auto local = Next(*secondA, 0x6F);
  ASSERT_TRUE(local);
  EXPECT_EQ(MarkOf(*local), "A1");
  memberB->SendBytes(Marked('B', 1));
  // A login waits for Redis, then is refused with reason 0.
  auto waiting = Connect(a);
  waiting->Send(0x64, JoinBody(1));
  const int64_t askedAt = NowMs();
  auto refusal = waiting->Read(15000);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(coding::DecodeU32(refusal->body.data()), 0u);
  EXPECT_EQ(coding::DecodeU16(refusal->body.data() + 42), 0u);
  EXPECT_GE(NowMs() - askedAt, 4000);
  EXPECT_NE(a.Command("count").find("redis down"), std::string::npos);
  EXPECT_TRUE(secondA->RoundTrip(second));

  // Redis again, empty: the servers make the room again from what they hold,
  // and what was said meanwhile reaches the other server late.
  ASSERT_TRUE(redis_.Start(redisPort_));
  ASSERT_TRUE(WaitUntilUp(a));
  ASSERT_TRUE(WaitUntilUp(b));
  auto late = Next(*memberB, 0x6F);
  ASSERT_TRUE(late);
  EXPECT_EQ(MarkOf(*late), "A1");
  for (TestPeer* member : {presenter.get(), secondA.get()}) {
    auto fromB = Next(*member, 0x6F);
    ASSERT_TRUE(fromB);
    EXPECT_EQ(MarkOf(*fromB), "B1");
  }
  // And the room works across servers as before.
  presenter->SendBytes(Marked('A', 2));
  auto after = Next(*memberB, 0x6F);
  ASSERT_TRUE(after);
  EXPECT_EQ(MarkOf(*after), "A2");
  uint32_t newcomer = 0;
  auto joiner = Connect(b);
  newcomer = joiner->Join(1);
  ASSERT_NE(newcomer, 0u);
  EXPECT_TRUE(newcomer != p && newcomer != second && newcomer != onB) << "number " << newcomer << " given twice";
  auto page = joiner->Read();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->whole, pageTurn);
  const std::string settled = "count 2 members 2 cluster 4 redis up";
  EXPECT_EQ(SettledCount(b, settled), settled);
}

TEST_F(ClusterTest, AServerThatLostRedisForAMomentReadsWhatItMissedFromTheLog) {
  ServerProcess& a = StartNode();
  ServerProcess& b = StartNode();
  auto memberA = Member(a);
  uint32_t other = 0;
  auto otherA = Member(a, &other);
  auto memberB = Member(b);
  // Redis drops the first server's channel connection: it notices, connects
  // again, and meanwhile the room goes on on the other server.
  const std::string& line = a.listeningLine();
  const std::string server = line.substr(line.find("as server ") + 10, 16);
  const std::string clients = RedisProcess::Ask(redisPort_, "CLIENT LIST");
  std::string id;
  for (size_t at = 0; at < clients.size();) {
    const size_t end = std::min(clients.find('\n', at), clients.size());
    const std::string client = clients.substr(at, end - at);
    at = end + 1;
    if (client.find("name=strongbox-" + server + "-channels ") != std::string::npos)
      id = client.substr(3, client.find(' ') - 3);  // "id=<n> ..."
  }
  ASSERT_FALSE(id.empty()) << server << "\n" << clients;
  EXPECT_EQ(RedisProcess::Ask(redisPort_, "CLIENT KILL ID " + id), ":1");
  for (uint32_t i = 0; i < 50; ++i) memberB->SendBytes(Marked('B', i));
  memberA->SendBytes(Marked('A', 0));
  for (TestPeer* peer : {otherA.get(), memberB.get()}) {
    std::vector<std::string> heard = Marks(*peer, peer == otherA.get() ? 51 : 1);
    std::vector<std::string> expected;
    if (peer == otherA.get())
      for (uint32_t i = 0; i < 50; ++i) expected.push_back("B" + std::to_string(i));
    EXPECT_EQ(From(heard, 'B'), expected);
    EXPECT_EQ(From(heard, 'A'), std::vector<std::string>({"A0"}));
  }
  ASSERT_TRUE(WaitUntilUp(a));
  ASSERT_TRUE(WaitUntilUp(b));
  std::vector<WirePacket> extra;
  ASSERT_TRUE(otherA->RoundTrip(other, &extra));
  for (const WirePacket& p : extra) EXPECT_NE(p.type, 0x65) << "somebody was taken out of the room";
}

TEST_F(ClusterTest, AServerSilentLongerThanTheTimeOutFindsItsMembersTakenOut) {
  ServerProcess& a = StartNode();
  ServerProcess& b = StartNode();
  uint32_t onA = 0;
  auto memberA = Member(a, &onA);
  auto memberB = Member(b);
  ::kill(a.pid(), SIGSTOP);
  auto left = Next(*memberB, 0x65, 15000);
  ::kill(a.pid(), SIGCONT);
  ASSERT_TRUE(left) << "the silent server's member did not leave";
  EXPECT_EQ(coding::DecodeU32(left->body.data()), onA);
  // Back, the server closes what the cluster took out, and serves on.
  std::string rest;
  EXPECT_TRUE(memberA->ReadUntilClosed(&rest, 15000));
  ASSERT_TRUE(WaitUntilUp(a));
  auto again = Member(a);
  const Bytes action = Marked('A', 7);
  again->SendBytes(action);
  auto relayed = Next(*memberB, 0x6F);
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->whole, action);
}

TEST_F(ClusterTest, AServerStartedWithoutRedisWaitsForIt) {
  redis_.Stop();
  nodes_.push_back(std::make_unique<ServerProcess>());
  ServerProcess& a = *nodes_.back();
  ASSERT_TRUE(a.Start({"--room", "1", "--storage", shared_, "--redis", "redis://127.0.0.1:" + std::to_string(redisPort_)}));
  EXPECT_EQ(a.Command("count"), "count 0 members 0 cluster 0 redis down");
  ASSERT_TRUE(redis_.Start(redisPort_));
  ASSERT_TRUE(WaitUntilUp(a));
  uint32_t n = 0;
  auto member = Member(a, &n);
  EXPECT_EQ(n, 120u);
}

}  // namespace
}  // namespace strongbox::test
