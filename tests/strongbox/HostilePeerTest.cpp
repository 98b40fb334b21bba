// strongboxd against peers that attack it: descriptor exhaustion, announcement
// floods, links in the storage folder, a kill during uploads, uploads longer than
// they said.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "StrongboxdTest.h"
#include "coding/LittleEndian.h"
#include "strongbox/Limits.h"
#include "strongbox/StorageNames.h"

namespace strongbox::test {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t EntriesIn(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

// The announcements a member receives before its own marker comes back.
size_t AnnouncementsBefore(TestPeer& peer, uint32_t self) {
  std::vector<WirePacket> packets;
  EXPECT_TRUE(peer.RoundTrip(self, &packets));
  size_t n = 0;
  for (const WirePacket& p : packets) n += p.type == 0xAB;
  return n;
}

// Waits until the server has handled everything sent on a transfer connection
// linked to `member`: a 'q' from it reaches the member.
bool Handled(TestPeer& transfer, TestPeer& member, uint32_t number) {
  const Bytes marker = Wrap(0x71, Body().U16(static_cast<uint16_t>(number)).Raw(ActionBody(3, 0xFFFF, 0xFFFF)));
  if (!transfer.SendBytes(marker)) return false;
  const std::optional<WirePacket> got = member.Read();
  return got && got->whole == marker;
}

TEST_F(StrongboxdTest, OutOfDescriptorsItRestsAndConnectionsThatNeverAskAreClosed) {
  // 64 descriptors: the process takes some, peers get the rest; 100 idle peers
  // are more than that and wait in the backlog for the others.
  StartServer({"--room", "1", "--join-timeout", "1"}, 64);
  std::vector<std::unique_ptr<TestPeer>> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(Peer());

  const double cpuBefore = server_->CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  TestPeer late;
  ASSERT_TRUE(late.Connect(server_->port()));
  ASSERT_TRUE(late.Send(0x64, JoinBody(1)));
  // It gets in once the idle peers ahead of it have had their time.
  const std::optional<WirePacket> welcome = late.Read(60000);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double used = server_->CpuSeconds() - cpuBefore;
  // Not a speed figure: a server that retries a failing accept at once burns a
  // whole core for the whole wait.
  EXPECT_LT(used, waited / 4) << used << " s of processor in " << waited << " s";
  ASSERT_TRUE(welcome) << "nobody new got in while idle connections held the descriptors";
  EXPECT_EQ(welcome->type, 0x6A);
  for (auto& peer : idle) EXPECT_TRUE(peer->ReadUntilClosed(nullptr, 30000)) << "an idle connection stayed";
  ASSERT_TRUE(late.Read());  // the base URL
  EXPECT_TRUE(late.RoundTrip(coding::DecodeU32(welcome->body.data())));
  EXPECT_TRUE(server_->WaitForCount(1));
}

TEST_F(StrongboxdTest, AnnouncementsAreBoundedPerMemberAndPerRoom) {
  StartServer({"--room", "1"});
  const ServerLimits limits;
  auto a = Peer();
  const uint32_t na = a->Join(1);
  auto b = Peer();
  const uint32_t nb = b->Join(1);
  auto watcher = Peer();
  const uint32_t nw = watcher->Join(1);

  // Refused outright, and not passed on: a path longer than a record keeps, and
  // one that the withdrawal text could not name.
  a->Send(0xAB, AnnounceBody("long", na, 1, 0, std::string(limits.maxRecordPath + 1, 'p')));
  a->Send(0xAB, AnnounceBody("broken", na, 1, 0, "x.doc\r\n120"));
  ASSERT_TRUE(a->RoundTrip(na));
  EXPECT_EQ(AnnouncementsBefore(*watcher, nw), 0u);

  // Two members flood the room with long announcements.
  auto announce = [](TestPeer& from, uint32_t owner, int count) {
    for (int i = 0; i < count; ++i) {
      char path[920];  // 900 characters; room for any int the format could print
      std::snprintf(path, sizeof path, "%0896d%04d", static_cast<int>(owner), i);
      from.Send(0xAB, AnnounceBody("doc", owner, static_cast<uint32_t>(i + 1), 0, path));
    }
  };
  const size_t each = 4 + 36 + 900 + 4;  // one announcement as a joiner receives it
  const size_t keptA = std::min(limits.maxRecordsPerMember, limits.maxRoomAnnouncementBytes / each);
  const size_t keptB =
      std::min(limits.maxRecordsPerMember, (limits.maxRoomAnnouncementBytes - keptA * each) / each);
  ASSERT_LT(keptA + keptB, 200u) << "the flood must go beyond the limits";
  announce(*a, na, 100);
  ASSERT_TRUE(a->RoundTrip(na));
  announce(*b, nb, 100);
  ASSERT_TRUE(b->RoundTrip(nb));
  EXPECT_EQ(AnnouncementsBefore(*watcher, nw), keptA + keptB) << "what the room refused was passed on";

  // A joiner is told of what the room kept, all of it.
  auto late = Peer();
  const uint32_t nl = late->Join(1);
  std::vector<WirePacket> packets;
  ASSERT_TRUE(late->RoundTrip(nl, &packets));
  size_t announcements = 0, bytes = 0;
  for (const WirePacket& p : packets)
    if (p.type == 0xAB) ++announcements, bytes += p.whole.size();
  EXPECT_EQ(announcements, keptA + keptB);
  EXPECT_LE(bytes, limits.maxRoomAnnouncementBytes);

  // The room still works.
  const Bytes action = Wrap(0x6F, ActionBody(5, 1, static_cast<uint16_t>(na), Bytes(8, 3)));
  a->SendBytes(action);
  for (TestPeer* peer : {b.get(), watcher.get(), late.get()}) {
    auto relayed = peer->Read();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->whole, action);
  }
}

TEST_F(StrongboxdTest, StoredFilesAreNeverReachedThroughLinks) {
  const std::string outside = root_ + "/outside/";
  fs::create_directories(outside + "incoming");
  std::ofstream(outside + "secret", std::ios::binary) << "0123456789";
  fs::create_directories(storage_);
  fs::create_directory_symlink(outside + "incoming", storage_ + "incoming");
  StartServer({"--room", "1"});
  EXPECT_FALSE(fs::is_symlink(storage_ + "incoming")) << "uploads would go where the link points";
  EXPECT_TRUE(fs::is_directory(storage_ + "incoming"));

  // Links placed beside the stored files are not served, whatever their names.
  const std::string stored = NewStoredFileName(".doc").value();
  fs::create_symlink(outside + "secret", storage_ + "link.doc");
  fs::create_symlink(outside + "secret", storage_ + stored);
  EXPECT_EQ(Download(10, "/link.doc"), "");
  EXPECT_EQ(Download(10, "/" + stored), "");

  // An upload under way is written inside the storage folder.
  auto member = Peer();
  const uint32_t n = member->Join(1);
  auto transfer = Peer();
  transfer->Send(0x77, LinkBody(1, n));
  transfer->Send(0x7B, UploadBody(n, 6, 10, "x.doc"));
  const auto acknowledgement = transfer->Read();
  ASSERT_TRUE(acknowledgement);
  const std::string serverName = TextAt(acknowledgement->body, 12);
  const std::string uploaded = serverName.substr(0, serverName.find('&'));
  transfer->Send(0x7C, Bytes(5, 'a'));
  ASSERT_TRUE(Handled(*transfer, *member, n));
  EXPECT_TRUE(fs::is_empty(outside + "incoming"));
  EXPECT_EQ(EntriesIn(storage_ + "incoming"), 1u);

  // Finished, it is a file of its own; what the links point at stays untouched.
  transfer->Send(0x7C, Bytes(5, 'b'));
  transfer->Send(0x7D, {});
  ASSERT_TRUE(transfer->Read());
  EXPECT_FALSE(fs::is_symlink(storage_ + uploaded));
  EXPECT_EQ(ReadText(outside + "secret"), "0123456789");
  EXPECT_EQ(Download(10, "/" + uploaded), "aaaaabbbbb");
  EXPECT_EQ(Download(10, "/" + stored), "");
}

TEST_F(StrongboxdTest, AfterAKillTheNextRunRemovesWhatTheLastOneLeft) {
  StartServer({"--room", "1"});
  auto a = Peer();
  const uint32_t na = a->Join(1);
  const std::string serverName = Upload(1, na, na, 2, "kept.doc", "stored content");
  const std::string stored = serverName.substr(0, serverName.find('&'));
  // An upload under way when the server dies.
  auto transfer = Peer();
  transfer->Send(0x77, LinkBody(1, na));
  transfer->Send(0x7B, UploadBody(na, 3, 100, "half.doc"));
  ASSERT_TRUE(transfer->Read());
  transfer->Send(0x7C, Bytes(10, 'h'));
  ASSERT_TRUE(Handled(*transfer, *a, na));
  std::ofstream(storage_ + "notes.txt") << "the operator's";

  const ExitResult killed = server_->Stop(SIGKILL);
  server_.reset();
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(storage_ + stored));
  ASSERT_EQ(EntriesIn(storage_ + "incoming"), 1u);

  StartServer({"--room", "1"});
  EXPECT_FALSE(fs::exists(storage_ + stored)) << "a stored file without a record survived the restart";
  EXPECT_TRUE(fs::is_empty(storage_ + "incoming"));
  EXPECT_EQ(ReadText(storage_ + "notes.txt"), "the operator's") << "only the server's own names go";
  EXPECT_EQ(Download(14, "/" + stored), "");
}

TEST_F(StrongboxdTest, UploadsAreStoredAtTheirDeclaredSizeOrNotAtAll) {
  StartServer({"--room", "1", "--max-upload", "100000"});
  auto a = Peer();
  const uint32_t na = a->Join(1);
  auto b = Peer();
  const uint32_t nb = b->Join(1);
  struct Case {
    uint32_t declared;
    size_t sent;
    bool acknowledged;
    bool stored;
  } cases[] = {
      {10, 200000, true, false},      // longer than declared
      {1000, 500, true, false},       // shorter: nobody could download it by its name
      {1000, 1000, true, true},
      {100000, 100000, true, true},   // the largest allowed
      {100001, 100001, false, false}, // above --max-upload: no reply
  };
  uint32_t view = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.declared) + " declared, " + std::to_string(c.sent) + " sent");
    auto transfer = Peer();
    transfer->Send(0x77, LinkBody(1, na));
    transfer->Send(0x7B, UploadBody(na, view, c.declared, "f.bin"));
    const std::string content(c.sent, static_cast<char>('a' + view));
    for (size_t at = 0; at < content.size(); at += 4096)
      transfer->Send(0x7C, Bytes(content.begin() + static_cast<long>(at),
                                 content.begin() + static_cast<long>(std::min(content.size(), at + 4096))));
    transfer->Send(0x7D, {});
    auto first = transfer->Read();
    ASSERT_TRUE(first);
    std::string stored = "never-acknowledged";
    if (c.acknowledged) {
      EXPECT_EQ(first->type, 0x7B);
      const std::string serverName = TextAt(first->body, 12);
      stored = serverName.substr(0, serverName.find('&'));
      first = transfer->Read();
      ASSERT_TRUE(first);
    }
    EXPECT_EQ(first->whole, Wrap(0x7D, {}));
    EXPECT_EQ(AnnouncementsBefore(*b, nb), c.stored ? 1u : 0u);
    EXPECT_EQ(fs::exists(storage_ + stored), c.stored);
    if (c.stored) {
      EXPECT_EQ(Download(c.declared, "/" + stored), content);
    }
    EXPECT_TRUE(fs::is_empty(storage_ + "incoming"));
    ++view;
  }
}

TEST_F(StrongboxdTest, LineBreaksInAnExtensionNeverReachTheDiskOrAnAnnouncement) {
  StartServer({"--room", "1"});
  auto a = Peer();
  const uint32_t na = a->Join(1);
  uint32_t view = 1;
  for (const char* name : {"a.d\roc", "a.d\noc", "a.doc\r\n", "a.\r\n120"}) {
    SCOPED_TRACE(view);
    const std::string serverName = Upload(1, na, na, view, name, "12345");
    EXPECT_EQ(serverName.size(), 32u + 2u) << "the extension was not dropped";
    EXPECT_TRUE(fs::exists(storage_ + serverName.substr(0, 32)));
    ++view;
  }
  for (const auto& entry : fs::directory_iterator(storage_))
    EXPECT_EQ(entry.path().filename().string().find_first_of("\r\n"), std::string::npos);
}

}  // namespace
}  // namespace strongbox::test
