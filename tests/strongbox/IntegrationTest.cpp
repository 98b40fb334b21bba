// Real strongboxd processes on 127.0.0.1, driven by raw protocol clients.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "StrongboxdTest.h"
#include "coding/LittleEndian.h"
#include "strongbox/StorageNames.h"

namespace strongbox::test {
namespace {

// Member numbers are shared by the whole server, not counted per room: the first joiner, in room
// 3, gets 120, the next in room 1 gets 121, and the third, back in room 3, gets 122.
TEST_F(StrongboxdTest, MembersAreNumberedFrom120AcrossTwoRoomsOnOnePort) {
  StartServer({"--room", "1", "--room", "3"});
  TestPeer first;
  ASSERT_TRUE(first.Connect(server_->port()));
  ASSERT_TRUE(first.Send(0x64, JoinBody(3)));
  auto welcome = first.Read();
  ASSERT_TRUE(welcome);
  // Flags 0 in a room without tokens, then the member's link key.
  EXPECT_EQ(Bytes(welcome->body.begin(), welcome->body.begin() + 44),
            Bytes(Body().U32(120).Text("nick").Zeros(32).U16(3).U16(0)));
  // Every packet has a 4-byte header: 0x1C, the type, then a 16-bit little-endian payload length.
  // The refusals below show this: 0x34 is 52, and 52 + 4 gives the 56 bytes checked here.
  EXPECT_EQ(welcome->whole.size(), 56u);
  EXPECT_NE(LinkKeyOf(welcome->body), 0u);
  auto baseUrl = first.Read();
  ASSERT_TRUE(baseUrl);
  // By that header, the base URL packet has type 0xA0 and a one-byte payload whose byte is zero.
  EXPECT_EQ(baseUrl->whole, Bytes({0x1C, 0xA0, 1, 0, 0}));
  std::vector<WirePacket> extra;
  // RoundTrip collects what arrives before the member's own marker comes back, so an empty list
  // means that nothing followed the welcome and the base URL.
  ASSERT_TRUE(first.RoundTrip(120, &extra));
  EXPECT_TRUE(extra.empty()) << "an empty room sent more than the welcome";

  auto second = Peer();
  EXPECT_EQ(second->Join(1), 121u);
  auto third = Peer();
  EXPECT_EQ(third->Join(3), 122u);

  // Rooms are apart: an action in room 3 reaches room 3 only.
  const Bytes action = Wrap(0x6F, ActionBody(5, 1, 120, Bytes(8, 1)));
  first.SendBytes(action);
  auto relayed = third->Read();
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->whole, action);
  // The second member is in room 1. Its marker returning with nothing before it shows that the
  // room-3 action never reached room 1.
  ASSERT_TRUE(second->RoundTrip(121, &extra));
  EXPECT_TRUE(extra.empty());
}

TEST_F(StrongboxdTest, ExportsStartStopAndCount) {
  StartServer({"--room", "1"});
  EXPECT_EQ(server_->Command("count"), "count 0");
  // Repeating a start gives the same answer, so starting a room twice is not an error.
  EXPECT_EQ(server_->Command("start 5"), "start 5 1");
  EXPECT_EQ(server_->Command("start 5"), "start 5 1");
  // Another port is ignored once the server listens: room 6 is on the first port.
  sockaddr_in any{};
  socklen_t size = sizeof any;
  // Binding to port 0 lets the kernel pick a free loopback port. The probe is then closed, so that
  // port is known to be unused when "start 6" names it.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&any), &size);
  const int otherPort = ntohs(any.sin_port);
  ::close(probe);
  EXPECT_EQ(server_->Command("start 6 " + std::to_string(otherPort)), "start 6 1");
  TestPeer elsewhere;
  EXPECT_FALSE(elsewhere.Connect(otherPort));
  // A room that was never started answers 0.
  EXPECT_EQ(server_->Command("stop 9"), "stop 9 0");

  auto member = Peer();
  EXPECT_NE(member->Join(6), 0u);
  auto idle = Peer();
  // The count includes connections that have not joined, and also downloads. It drops when they
  // close.
  EXPECT_TRUE(server_->WaitForCount(2));
  idle->Close();
  EXPECT_TRUE(server_->WaitForCount(1));
  auto download = Peer();
  EXPECT_TRUE(server_->WaitForCount(2));
  download->Send(0x4D, DownloadBody(10, "/missing"));
  EXPECT_TRUE(download->ReadUntilClosed(nullptr));
  EXPECT_TRUE(server_->WaitForCount(1));

  // Stopping a room closes its members and forgets the room.
  EXPECT_EQ(server_->Command("stop 6"), "stop 6 1");
  EXPECT_TRUE(member->ReadUntilClosed(nullptr));
  EXPECT_EQ(server_->Command("count"), "count 0");
  auto late = Peer();
  late->Send(0x64, JoinBody(6));
  std::string refusal;
  EXPECT_TRUE(late->ReadUntilClosed(&refusal));
  EXPECT_EQ(refusal.size(), 56u);
  // A refusal has the same 56-byte size as a welcome. Its reason is a 16-bit value at byte 46 of
  // the whole packet.
  EXPECT_EQ(refusal.substr(46, 2), std::string("\x03\x00", 2)) << "a stopped room is no room (reason 3)";
}

TEST_F(StrongboxdTest, UploadIsNamedAnnouncedAndDownloaded) {
  StartServer({"--room", "3"});
  auto presenter = Peer();
  const uint32_t a = presenter->Join(3);
  auto viewer = Peer();
  viewer->Join(3);
  std::string content(1000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  // The server name is the stored name, then "&", then the size. The extension is lowercased, so
  // "Lesson.DOC" is stored ending in ".doc".
  const std::string serverName = Upload(3, a, a, 2, "Lesson.DOC", content);
  const std::string stored = serverName.substr(0, serverName.find('&'));
  EXPECT_TRUE(IsStoredFileName(stored));
  EXPECT_EQ(serverName, stored + "&1000");
  EXPECT_EQ(stored.substr(stored.size() - 4), ".doc");

  auto announced = viewer->Read();
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->whole, Wrap(0xAB, AnnounceBody("Lesson.DOC", a, 2, 1000, serverName)));
  std::vector<WirePacket> extra;
  ASSERT_TRUE(presenter->RoundTrip(a, &extra));
  EXPECT_TRUE(extra.empty()) << "the uploader was told of its own file";

  auto late = Peer();
  const uint32_t lateNumber = late->Join(3);
  ASSERT_TRUE(late->RoundTrip(lateNumber, &extra));
  // A late joiner gets the room's one record. The server name sits at body offset 36.
  ASSERT_EQ(extra.size(), 1u);
  EXPECT_EQ(extra[0].type, 0xAB);
  EXPECT_EQ(TextAt(extra[0].body, 36), serverName);

  EXPECT_EQ(Download(1000, "/" + stored), content);
  // The size asked for must match exactly: 999 for a 1000-byte file gets nothing.
  EXPECT_EQ(Download(999, "/" + stored), "") << "a size mismatch still sent data";
  // Names that would leave the storage folder get nothing.
  std::ofstream(root_ + "/outside", std::ios::binary) << "0123456789";
  // These cover a parent reference, a bare "..", a subfolder, a drive-like prefix and a doubled
  // slash.
  for (const char* path : {"/../outside", "/..", "/sub/x", "/c:outside", "//outside"})
    EXPECT_EQ(Download(10, path), "") << path;
}

TEST_F(StrongboxdTest, LongNamesAreCutAndNamesWithoutExtensionEndInTheSize) {
  StartServer({"--room", "1"});
  auto member = Peer();
  const uint32_t a = member->Join(1);
  struct Case {
    const char* name;
    const char* recordName;
    const char* extension;
  } cases[] = {
      {"abcdefghijklmnopqrstuvwxyz.Pptx", "abcdefghijklmnopqrstuv", ".pptx"},
      {"exactly-22-characters!", "exactly-22-characters!", ""},
      {"NOTES", "NOTES", ""},
      {".profile", ".profile", ""},
  };
  // The view number only has to differ per case. The "&5" suffix is the 5 bytes of "hello", not
  // the view.
  uint32_t view = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string serverName = Upload(1, a, a, view, c.name, "hello");
    // The stored name takes 32 characters, so whatever follows is the extension and the size
    // suffix. A name with no dot, or with only a leading dot as in ".profile", keeps no extension.
    EXPECT_EQ(serverName.substr(32), std::string(c.extension) + "&5");
    auto joiner = Peer();
    const uint32_t number = joiner->Join(1);
    std::vector<WirePacket> records;
    ASSERT_TRUE(joiner->RoundTrip(number, &records));
    ASSERT_FALSE(records.empty());
    // Each new joiner is sent every record so far, so the last one is this upload's. Its record
    // name is cut to 22 characters: the 26 letters become "abcdefghijklmnopqrstuv".
    EXPECT_EQ(TextAt(records.back().body, 0), c.recordName);
    EXPECT_EQ(TextAt(records.back().body, 36), serverName);
    ++view;
  }
}

TEST_F(StrongboxdTest, WithdrawalNeedsTheLineBreakAndTheOwner) {
  StartServer({"--room", "1"});
  auto a = Peer();
  const uint32_t na = a->Join(1);
  auto b = Peer();
  const uint32_t nb = b->Join(1);
  const std::string serverName = Upload(1, na, na, 7, "w.doc", "content");
  const std::string stored = storage_ + serverName.substr(0, serverName.find('&'));
  ASSERT_TRUE(b->Read());  // the announcement
  ASSERT_TRUE(fs::exists(stored));

  // The text is the server name, then a zero byte, with no line break and no owner number.
  const Bytes vague = Wrap(0xAA, Body().Text(serverName).Zeros(1));
  a->SendBytes(vague);
  auto relayed = b->Read();
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->whole, vague);
  ASSERT_TRUE(a->RoundTrip(na));
  // A withdrawal without that form is still relayed to others, but the file stays on disk.
  EXPECT_TRUE(fs::exists(stored));

  // Only the form server name, CRLF, owner number removes the file. A later joiner then gets no
  // record.
  a->Send(0xAA, Body().Text(serverName + "\r\n" + std::to_string(na)).Zeros(1));
  ASSERT_TRUE(b->Read());
  ASSERT_TRUE(a->RoundTrip(na));
  EXPECT_FALSE(fs::exists(stored));
  std::vector<WirePacket> extra;
  auto c = Peer();
  const uint32_t nc = c->Join(1);
  ASSERT_TRUE(c->RoundTrip(nc, &extra));
  EXPECT_TRUE(extra.empty());
  (void)nb;
}

TEST_F(StrongboxdTest, TheLastMemberTakesTheRoomsFilesAlong) {
  StartServer({"--room", "1"});
  auto a = Peer();
  const uint32_t na = a->Join(1);
  auto b = Peer();
  const uint32_t nb = b->Join(1);
  const std::string serverName = Upload(1, na, na, 3, "x.pgx", "page data");
  const fs::path stored = storage_ + serverName.substr(0, serverName.find('&'));
  ASSERT_TRUE(b->Read());
  a->Close();
  auto left = b->Read();
  ASSERT_TRUE(left);
  // A leave (0x65) carries the number of the member that left. The file survives while one member
  // remains.
  EXPECT_EQ(left->whole, Wrap(0x65, Body().U32(na)));
  EXPECT_TRUE(fs::exists(stored));
  b->Close();
  ASSERT_TRUE(server_->WaitForCount(0));
  // Once the room is empty its uploaded files are deleted.
  EXPECT_FALSE(fs::exists(stored));
  (void)nb;
}

TEST_F(StrongboxdTest, The201stJoinIsRefused) {
  StartServer({"--room", "1"});
  std::vector<std::unique_ptr<TestPeer>> members;
  for (int i = 0; i < 200; ++i) {
    members.push_back(Peer());
    // Members 120 to 319 fill the 200 places.
    ASSERT_EQ(members.back()->Join(1), 120u + static_cast<uint32_t>(i));
  }
  auto extra = Peer();
  extra->Send(0x64, JoinBody(1));
  std::string data;
  EXPECT_TRUE(extra->ReadUntilClosed(&data));
  EXPECT_EQ(data.size(), 56u);
  // The header of a 56-byte packet of type 0x6A, the same type as a welcome, with a 52-byte
  // payload.
  EXPECT_EQ(data.substr(0, 8), std::string("\x1c\x6a\x34\x00\x00\x00\x00\x00", 8)) << "not a refusal";
  EXPECT_EQ(data.substr(46, 2), std::string("\x02\x00", 2)) << "a full room is reason 2";
  EXPECT_TRUE(server_->WaitForCount(200));
  // A place frees up when a member leaves.
  members.front()->Close();
  ASSERT_TRUE(server_->WaitForCount(199));
  auto next = Peer();
  // The place freed by member 120 is refilled, but with number 321, not the freed 120.
  EXPECT_EQ(next->Join(1), 321u);
}

TEST_F(StrongboxdTest, MisbehavingConnectionsHurtNobodyElse) {
  StartServer({"--room", "1"});
  auto a = Peer();
  const uint32_t na = a->Join(1);
  auto b = Peer();
  const uint32_t nb = b->Join(1);

  // A fixed seed makes the junk the same on every run, so a failure can be repeated.
  std::mt19937 random(20240611);
  std::vector<std::unique_ptr<TestPeer>> noisy;
  for (int i = 0; i < 20; ++i) {
    noisy.push_back(Peer());
    Bytes junk(1 + random() % 3000);
    for (auto& byte : junk) byte = static_cast<uint8_t>(random());
    // Odd peers are already members when the junk arrives, so their removal has to remove them
    // from the room as well.
    if (i % 2) {  // joined first, then junk
      noisy.back()->Join(1);
    }
    noisy.back()->SendBytes(junk);
  }
  // A member that announces an oversized packet is closed and leaves the room.
  auto big = Peer();
  const uint32_t nbig = big->Join(1);
  // The length field 0xFFFF declares a payload above what the server accepts, and only three bytes
  // follow.
  big->SendBytes(Bytes{0x1C, 0x6F, 0xFF, 0xFF, 1, 2, 3});
  // Half a packet, then gone.
  auto half = Peer();
  // The header promises 20 payload bytes, only one is sent, then the connection closes mid-packet.
  half->SendBytes(Bytes{0x1C, 0x64, 20, 0, 1});
  half->Close();
  for (auto& peer : noisy) peer->Close();

  const Bytes action = Wrap(0x6F, ActionBody(5, 1, static_cast<uint16_t>(na), Bytes(8, 2)));
  a->SendBytes(action);
  // b hears of the noisy members and the oversized one leaving, and gets the action.
  bool gotAction = false, bigLeft = false;
  // Leave packets from the noisy members may come in any number and order around the action. They
  // are skipped until the oversized member's own leave has been seen.
  while (!gotAction || !bigLeft) {
    auto packet = b->Read();
    ASSERT_TRUE(packet) << "action " << gotAction << ", left " << bigLeft;
    if (packet->type == 0x65) {
      bigLeft |= coding::DecodeU32(packet->body.data()) == nbig;
      continue;
    }
    EXPECT_EQ(packet->whole, action);
    gotAction = true;
  }
  EXPECT_TRUE(big->ReadUntilClosed(nullptr)) << "the member with the oversized packet was kept open";
  // Only a and b remain counted after all the bad connections are gone.
  ASSERT_TRUE(server_->WaitForCount(2));
  (void)nb;
}

TEST_F(StrongboxdTest, SlowReaderLosesWholePacketsWhileOthersGetEverything) {
  StartServer({"--room", "1"});
  auto presenter = Peer();
  const uint32_t np = presenter->Join(1);
  auto fast = Peer();
  fast->Join(1);
  // A 4096-byte receive buffer on this peer, which it does not read, makes the server's sending to
  // it back up.
  auto slow = Peer(4096);
  const uint32_t ns = slow->Join(1);

  // Enough that the server's queue and the kernel's buffers towards the slow member
  // overflow (megabytes on loopback); bursts small enough that the fast one never
  // falls behind.
  constexpr int kBursts = 300, kPerBurst = 100;
  // Each packet is 4 + 8 + 192 = 204 bytes, so 300 × 100 = 30000 of them come to about 6.1 MB.
  constexpr size_t kPayload = 192;
  for (int burst = 0; burst < kBursts; ++burst) {
    for (int i = 0; i < kPerBurst; ++i) {
      Bytes payload(kPayload, 0);
      coding::EncodeU32(payload.data(), static_cast<uint32_t>(burst * kPerBurst + i));
      presenter->Send(0x6F, ActionBody(50, 1, static_cast<uint16_t>(np), payload));
    }
    for (int i = 0; i < kPerBurst; ++i) {
      auto packet = fast->Read();
      ASSERT_TRUE(packet);
      // The sequence number sits after the 8-byte action header, at body offset 8.
      ASSERT_EQ(coding::DecodeU32(packet->body.data() + 8), static_cast<uint32_t>(burst * kPerBurst + i));
    }
  }
  const std::string data = slow->ReadWhileArriving(1000);
  const size_t whole = 4 + 8 + kPayload;
  size_t at = 0, packets = 0;
  int64_t last = -1;
  // Each whole packet is walked in turn: p + 12 is the 4-byte header plus 8. Sequence numbers may
  // skip but must rise, and a cut packet fails the check.
  while (at + 4 <= data.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data() + at);
    ASSERT_EQ(p[1], 0x6F);
    ASSERT_EQ(protocol::PacketPayloadLength(p), whole - 4);
    ASSERT_LE(at + whole, data.size()) << "half a packet";
    const int64_t seq = coding::DecodeU32(p + 12);
    EXPECT_GT(seq, last);
    last = seq;
    ++packets;
    at += whole;
  }
  EXPECT_EQ(at, data.size());
  // Fewer than 30000 packets arriving shows that whole packets were dropped for the slow member,
  // while its connection stays open.
  EXPECT_LT(packets, static_cast<size_t>(kBursts * kPerBurst)) << "nothing was dropped: the test proves nothing";
  EXPECT_GT(packets, 0u);
  EXPECT_TRUE(slow->RoundTrip(ns)) << "the slow member's connection did not survive";
}

TEST_F(StrongboxdTest, SignalsStopTheServerEvenDuringADownload) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    StartServer({"--room", "1"});
    fs::create_directories(storage_);
    // 32 MiB written as a sparse file: seeking to the last byte and writing it sets the size
    // without writing the rest.
    const size_t size = 32 << 20;
    {
      std::ofstream big(storage_ + "big.pgx", std::ios::binary);
      big.seekp(static_cast<std::streamoff>(size - 1));
      big.put('\0');
    }
    // The small, unread buffer keeps the download under way when the signal arrives.
    auto reader = Peer(4096);
    reader->Send(0x4D, DownloadBody(static_cast<uint32_t>(size), "/big.pgx"));
    auto member = Peer();
    member->Join(1);
    // Only the member is counted, so the download connection is not.
    ASSERT_TRUE(server_->WaitForCount(1));  // the download left the count
    ExitResult result = server_->Stop(signal, 5000);
    server_.reset();
    EXPECT_TRUE(result.exited) << "strongboxd did not stop";
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("strongboxd: stopped"), std::string::npos);
    EXPECT_TRUE(member->ReadUntilClosed(nullptr));
  }
}

TEST_F(StrongboxdTest, CommandLineMistakesAndABusyPortAreReported) {
  // Each of these must exit with status 2 and print the usage line, whether the option is missing
  // its value, out of range or unknown, or the redis address is malformed.
  const std::vector<std::string> bad[] = {
      {"--port"}, {"--port", "70000"}, {"--port", "x"}, {"--room", "-1"}, {"--room"},
      {"--bogus"}, {"--listen", "nowhere"}, {"--storage", ""},
      {"--redis", "127.0.0.1:6379"}, {"--redis", "redis://u:p@127.0.0.1"}, {"--redis", "redis://h/99"},
  };
  for (const auto& args : bad) {
    ExitResult result = ServerProcess::Run(args);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_NE(result.err.find("usage: strongboxd"), std::string::npos) << result.err;
  }

  // Holding a listening socket on a kernel-chosen port makes the server's listen fail with
  // EADDRINUSE.
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  socklen_t size = sizeof address;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string port = std::to_string(ntohs(address.sin_port));
  ExitResult result = ServerProcess::Run({"--listen", "127.0.0.1", "--port", port, "--storage", storage_});
  ::close(busy);
  EXPECT_TRUE(result.exited);
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Address already in use"), std::string::npos) << result.err;
}

TEST_F(StrongboxdTest, StorageFolderIsCreated) {
  // Several missing levels deep, to check that the whole path is created.
  storage_ = root_ + "/deeper/still/storage/";
  StartServer({});
  EXPECT_TRUE(fs::is_directory(storage_));
  EXPECT_NE(server_->listeningLine().find(storage_), std::string::npos) << server_->listeningLine();
}

TEST_F(StrongboxdTest, TheDocumentWindowLogsInAndItsActionsReachTheRoom) {
  StartServer({"--room", "1"});
  auto member = Peer();
  ASSERT_EQ(member->Join(1), 120u);
  // A scroll action of the main view, owner 121, as the window would send it.
  const Bytes record = ActionBody(5, 1, 121, Bytes(8, 0));
  // The record goes to the host as lowercase hex, two digits per byte.
  std::string hex;
  for (uint8_t b : record) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  ChildProcess host;
  ASSERT_TRUE(host.Start(FOLIO_HOST_PATH, {"--connect", "127.0.0.1:" + std::to_string(server_->port()),
                                          "--send-after-login", hex, "--exit-after", "60"}));
  // The host reports the received action as "event 1" with owner 121.
  EXPECT_EQ(host.ReadLine(30000), "event 1 121");
  auto action = member->Read(10000);
  ASSERT_TRUE(action);
  EXPECT_EQ(action->whole, Wrap(0x6F, record));

  // The server going away is a disconnection for the window.
  ExitResult server = server_->Stop(SIGTERM);
  server_.reset();
  EXPECT_EQ(server.status, 0) << server.err;
  // "event 3 0" is the host's report once the server has gone.
  EXPECT_EQ(host.ReadLine(10000), "event 3 0");
  ExitResult result = host.Stop(0);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0) << result.err;
}

TEST(LibraryInterface, ExportsExactlyTheFiveServerFunctions) {
  // With -D and --defined-only, nm prints address, kind and name for each exported symbol the
  // library defines. This read assumes all three fields are present on each line.
  ExitResult nm = ChildProcess::Run("/usr/bin/nm", {"-D", "--defined-only", LIBSTRONGBOX_PATH});
  ASSERT_EQ(nm.status, 0) << nm.err;
  std::vector<std::string> symbols;
  std::istringstream lines(nm.out);
  std::string address, kind, name;
  while (lines >> address >> kind >> name)
    if (name[0] != '_') symbols.push_back(name);  // linker markers (_edata, _end) are not ours
  std::sort(symbols.begin(), symbols.end());
  EXPECT_EQ(symbols, (std::vector<std::string>{"Sbx_Close", "Sbx_Count", "Sbx_InitApp", "Sbx_StartServer",
                                               "Sbx_StopServer"}));
}

}  // namespace
}  // namespace strongbox::test
