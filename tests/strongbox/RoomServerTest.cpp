// The room logic driven directly: connections are recorders, files are real files
// in a temporary storage folder.
#include <set>

#include "RoomServerFixture.h"

namespace strongbox {
namespace {

using namespace test;

// Exercises RoomServer in open rooms through the RoomServerTest fixture. It covers joining and
// member numbers, the relaying of actions and to-member packets, a late joiner's catch-up, uploads
// from start to end, the removal and replacement of documents, leaving, refusals, the send queue,
// stopping rooms, join timeouts and the limits set through ServerLimits. Each test builds its own
// rooms and members. It then judges the server by the packets each fake connection recorded, by
// which connections were released, by Count and by the files in the temporary storage folder.
TEST_F(RoomServerTest, FirstMemberGetsWelcomeAndBaseUrlOnly) {
  server_->AddRoom(3);
  FakeConnection* c = Accept();
  Send(c, 0x64, JoinBody(3));
  // Flags 0 in a room without tokens; the last 8 bytes are the member's link key.
  EXPECT_NE(c->linkKey(), 0u);
  // The welcome body is the member number 120, a 36-byte name field, room 3, flags 0, and the link
  // key as two 4-byte halves, low half first: 52 bytes plus the 4-byte header.
  Bytes expected = Wrap(0x6A, Body().U32(120).Text("nick").Zeros(32).U16(3).U16(0).U32(
                                  static_cast<uint32_t>(c->linkKey())).U32(static_cast<uint32_t>(c->linkKey() >> 32)));
  ASSERT_EQ(expected.size(), 56u);
  // The base URL packet's body is a single zero byte, an empty text.
  const Bytes baseUrl = Wrap(0xA0, Bytes{0});
  expected.insert(expected.end(), baseUrl.begin(), baseUrl.end());
  EXPECT_EQ(c->out, expected);
  EXPECT_EQ(c->role(), Connection::Role::kMember);
  EXPECT_EQ(server_->Count(), 1);
}

TEST_F(RoomServerTest, MemberNumbersCountFrom120AcrossRooms) {
  server_->AddRoom(5);
  server_->AddRoom(6);
  // Numbers are shared by all rooms: 120 in room 5 and 121 in room 6. The refused join to room 99
  // takes 122, so the next member is 123.
  EXPECT_EQ(Join(5)->memberNumber(), 120u);
  EXPECT_EQ(Join(6)->memberNumber(), 121u);
  // A join to a room that does not exist takes a number too, and is refused.
  FakeConnection* lost = Accept();
  EXPECT_EQ(Send(lost, 0x64, JoinBody(99)), RoomServer::Next::kStop);
  EXPECT_TRUE(lost->released);
  EXPECT_EQ(Join(5)->memberNumber(), 123u);
}

TEST_F(RoomServerTest, RequestsThatGoNowhereStopProcessingButKeepTheConnection) {
  server_->AddRoom(1);
  FakeConnection* member = Join(1);
  struct Case {
    const char* what;
    uint8_t type;
    Bytes body;
  } cases[] = {
      {"short join", 0x64, Bytes(11, 0)},
      {"link to an unknown room", 0x77, LinkBody(42, member->memberNumber())},
      {"link to an unknown member", 0x77, LinkBody(1, 7)},
      {"action before joining", 0x6F, ActionBody(7, 1, 1, {0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeConnection* peer = Accept();
    // Each request is dropped with kStop, yet the connection stays open, is no longer processed
    // and is left in no room.
    EXPECT_EQ(Send(peer, c.type, c.body), RoomServer::Next::kStop);
    EXPECT_FALSE(peer->processing());
    EXPECT_FALSE(peer->released);
    EXPECT_EQ(peer->room(), nullptr);
    EXPECT_TRUE(peer->out.empty());
    // Nothing more is read from it, not even a valid join.
    EXPECT_EQ(Send(peer, 0x64, JoinBody(1)), RoomServer::Next::kStop);
    EXPECT_TRUE(peer->out.empty());
    const int before = server_->Count();
    Close(peer);
    EXPECT_TRUE(peer->released);
    // The link to an unknown room was counted down when it failed.
    EXPECT_EQ(server_->Count(), c.type == 0x77 && c.body[0] == 42 ? before : before - 1);
  }
  EXPECT_TRUE(Take(member).empty()) << "the room heard of connections that never entered it";
  EXPECT_EQ(server_->Count(), 1);
}

TEST_F(RoomServerTest, ActionsReachEveryOtherMemberButNoLinkedConnection) {
  server_->AddRoom(1);
  FakeConnection* a = Join(1);
  FakeConnection* b = Join(1);
  FakeConnection* c = Join(1);
  FakeConnection* linked = Link(1, b);
  // Action 5 with owner 120, which is a's number; the sender itself gets no copy.
  const Bytes action = Wrap(0x6F, ActionBody(5, 1, 120, Bytes(8, 9)));
  SendBytes(a, action);
  EXPECT_TRUE(a->out.empty());
  EXPECT_EQ(b->out, action);
  EXPECT_EQ(c->out, action);
  EXPECT_TRUE(linked->out.empty());
  Take(b);
  Take(c);
  // An action from a linked connection reaches every member, its own included.
  SendBytes(linked, action);
  EXPECT_EQ(a->out, action);
  EXPECT_EQ(b->out, action);
  EXPECT_TRUE(linked->out.empty());
}

TEST_F(RoomServerTest, ToMemberReachesOnlyTheAddressee) {
  server_->AddRoom(1);
  FakeConnection* a = Join(1);
  FakeConnection* b = Join(1);
  FakeConnection* c = Join(1);
  // The first two bytes name the addressee c; the rest is the record.
  Bytes body = Body().U16(static_cast<uint16_t>(c->memberNumber()));
  Bytes record = ActionBody(7, 1, 120, {3, 0});
  body.insert(body.end(), record.begin(), record.end());
  const Bytes packet = Wrap(0x71, body);
  SendBytes(a, packet);
  EXPECT_TRUE(b->out.empty());
  EXPECT_EQ(c->out, packet);
  SendBytes(a, Wrap(0x71, Body().U16(999)));  // nobody
  SendBytes(a, Wrap(0x71, Bytes{1}));           // too short to name anyone
  // Neither the packet to nobody nor the unaddressed one reaches anyone.
  EXPECT_TRUE(b->out.empty());
  EXPECT_EQ(c->out, packet);
}

TEST_F(RoomServerTest, JoiningMemberCatchesUpWithFilesStateAndPage) {
  server_->AddRoom(1);
  FakeConnection* presenter = Join(1);
  Send(presenter, 0xAB, AnnounceBody("a.pgx", 120, 3, 10, "http://x/a.pgx"));
  // The new document action (10) becomes the room's saved state.
  Send(presenter, 0x6F, ActionBody(10, 30, 120));
  const Bytes pageTurn = Wrap(0x6F, ActionBody(7, 3, 120, {2, 0}));
  // This short page turn is the one kept for late joiners.
  SendBytes(presenter, pageTurn);
  // A long page turn is relayed but not kept.
  SendBytes(presenter, Wrap(0x6F, ActionBody(7, 3, 120, Bytes(90, 0))));

  FakeConnection* late = Accept();
  Send(late, 0x64, JoinBody(1));
  auto packets = Take(late);
  // The catch-up comes in this order: welcome, base URL, announcements, saved state, then the kept
  // page turn.
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(packets[0].type, 0x6A);
  EXPECT_EQ(packets[1].type, 0xA0);
  EXPECT_EQ(packets[2].type, 0xAB);
  EXPECT_EQ(packets[2].body, AnnounceBody("a.pgx", 120, 3, 10, "http://x/a.pgx"));
  EXPECT_EQ(packets[3].whole, Wrap(0x6F, ActionBody(10, 30, 120)));
  EXPECT_EQ(packets[4].whole, pageTurn);

  // Closing the new document forgets the saved state; the page turn stays.
  Send(presenter, 0x6F, ActionBody(8, 30, 120));
  packets = Take(Join(1));
  ASSERT_EQ(packets.size(), 1u + 1u);  // the announcement and the page turn
  EXPECT_EQ(packets[0].type, 0xAB);
  EXPECT_EQ(packets[1].whole, pageTurn);
}

TEST_F(RoomServerTest, UploadIsStoredNamedAnnouncedAndEchoed) {
  server_->AddRoom(3);
  FakeConnection* uploader = Join(3);
  FakeConnection* other = Join(3);
  FakeConnection* transfer = Link(3, uploader);
  const std::string content(5000, 'x');
  const uint32_t a = uploader->memberNumber();
  // Starts an upload on the transfer link in a's name, with view 2 and a declared size of 5000.
  Send(transfer, 0x7B, UploadBody(a, 2, 5000, "Report.DOC"));
  auto reply = Take(transfer);
  ASSERT_EQ(reply.size(), 1u);
  const std::string serverName = TextAt(reply[0].body, 12);
  // The server name is the stored name followed by '&' and the size.
  const std::string stored = serverName.substr(0, serverName.find('&'));
  EXPECT_TRUE(IsStoredFileName(stored)) << stored;
  // 32 random characters plus the lowercased extension ".doc".
  EXPECT_EQ(stored.size(), 32u + 4u);
  EXPECT_EQ(serverName, stored + "&5000");
  // The reply echoes owner, view and size, then the server name and four zero bytes.
  EXPECT_EQ(reply[0].whole, Wrap(0x7B, Body().U32(a).U32(2).U32(5000).Text(serverName).Zeros(4)));
  // Until the upload ends the file is not there and nobody hears of it.
  EXPECT_FALSE(fs::exists(storage_ + stored));
  // A joiner's catch-up carries no announcement of the unfinished upload.
  EXPECT_TRUE(Take(Join(3)).empty());
  Send(transfer, 0x7C, Bytes(content.begin(), content.begin() + 4096));
  Send(transfer, 0x7C, Bytes(content.begin() + 4096, content.end()));
  const Bytes end = Wrap(0x7D, {});
  // The end writes the file under its stored name, echoes the end packet and announces the
  // client's name to the other members.
  SendBytes(transfer, end);
  EXPECT_EQ(ReadFile(storage_ + stored), content);
  EXPECT_EQ(transfer->out, end);
  auto announced = Take(other);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].whole, Wrap(0xAB, AnnounceBody("Report.DOC", a, 2, 5000, serverName)));
  EXPECT_TRUE(uploader->out.empty()) << "the uploader's own member was told of its file";
  // Partial uploads live in the incoming subfolder, which the finished upload leaves empty.
  EXPECT_TRUE(fs::is_empty(storage_ + "incoming"));
}

TEST_F(RoomServerTest, UploadNamesFollowTheClientName) {
  server_->AddRoom(3);
  FakeConnection* member = Join(3);
  struct Case {
    const char* clientName;
    const char* recordName;
    const char* extension;
  } cases[] = {
      {"Report.DOC", "Report.DOC", ".doc"},
      {"a-very-long-lesson-name-2024.pptx", "a-very-long-lesson-nam", ".pptx"},
      {"README", "README", ""},
      {".hidden", ".hidden", ""},
      {"x.d/oc", "x.d/oc", ""},
  };
  // Each case uses a new view number, so every upload adds a record and the newest announcement
  // comes last in a joiner's catch-up.
  uint32_t view = 10;
  std::set<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clientName);
    const std::string serverName = Upload(member, member->memberNumber(), view, c.clientName, "12345");
    const std::string stored = serverName.substr(0, serverName.find('&'));
    EXPECT_EQ(serverName, stored + "&5");
    // As the cases show, "Report.DOC" keeps ".doc" in lower case, while "README", ".hidden" and
    // "x.d/oc" get no extension.
    EXPECT_EQ(stored.substr(32), c.extension);
    EXPECT_TRUE(IsStoredFileName(stored));
    // The 32-character random part must differ across uploads.
    EXPECT_TRUE(names.insert(stored.substr(0, 32)).second) << "a random name came twice";
    EXPECT_TRUE(fs::exists(storage_ + stored));
    FakeConnection* joiner = Accept();
    Send(joiner, 0x64, JoinBody(3));
    auto packets = Take(joiner);
    ASSERT_GE(packets.size(), 3u);
    const Packet& last = packets.back();
    ASSERT_EQ(last.type, 0xAB);
    // Byte 23 of the record's name field is checked to be zero, so long names are cut to 22
    // characters, as "a-very-long-lesson-nam" shows.
    EXPECT_EQ(TextAt(last.body, 0), c.recordName);
    EXPECT_EQ(last.body[23], 0);
    EXPECT_EQ(ServerNameOf(last), serverName);
    ++view;
  }
}

TEST_F(RoomServerTest, RefusedUploadsGetNoReply) {
  server_->AddRoom(1);
  FakeConnection* m = Join(1);
  Send(m, 0x7B, UploadBody(120, 0, 5, "a.doc"));  // view number 0
  Send(m, 0x7B, Bytes(11, 1));                     // too short
  Send(m, 0x7C, Bytes(10, 1));                     // data without a file
  Send(m, 0x7B, UploadBody(120, 1, 5, std::string(300, 'n') + ".d" + std::string(300, 'x')));  // name too long
  Send(m, 0x7B, UploadBody(121, 1, 5, "a.doc"));  // under another member's number
  // None of the five refused starts got a reply or left a file.
  EXPECT_TRUE(m->out.empty());
  EXPECT_EQ(StoredFiles(), 0u);
  Send(m, 0x7B, UploadBody(120, 1, 5, "a.doc"));
  // The same owner with a nonzero view is accepted.
  EXPECT_EQ(Take(m).size(), 1u);
  Send(m, 0x7B, UploadBody(120, 2, 5, "b.doc"));  // one upload at a time
  EXPECT_TRUE(m->out.empty());
}

TEST_F(RoomServerTest, ReuploadReplacesTheDocumentWholeAndAnnouncesItOnce) {
  server_->AddRoom(1);
  FakeConnection* presenter = Join(1);
  FakeConnection* transfer = Link(1, presenter);
  const std::string first = Upload(transfer, 120, 33, "shot.jpg", "first picture");
  const std::string stored = first.substr(0, first.find('&'));
  // A download that opened the first file keeps reading the first content.
  std::ifstream reader(storage_ + stored, std::ios::binary);
  // A second upload on the same view replaces the first one's record.
  Send(transfer, 0x7B, UploadBody(120, 33, 6, "shot.jpg"));
  const std::string second = TextAt(Take(transfer).at(0).body, 12);
  EXPECT_NE(second, first);
  // Starting the replacement leaves the old file untouched.
  EXPECT_EQ(ReadFile(storage_ + stored), "first picture") << "the stored file was cut while in use";
  Send(transfer, 0x7C, Bytes{'s', 'e', 'c', 'o', 'n', 'd'});
  Send(transfer, 0x7D, {});
  EXPECT_EQ(ReadFile(storage_ + second.substr(0, second.find('&'))), "second");
  // Once the replacement ends, the old name is removed from the folder, yet the stream opened
  // earlier still reads the old content, because an open file outlives the removal of its name.
  EXPECT_FALSE(fs::exists(storage_ + stored)) << "the replaced file stayed";
  std::string old((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(old, "first picture");
  auto packets = Take(Join(1));
  // A joiner sees a single announcement, with the new server name.
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(ServerNameOf(packets[0]), second);
}

TEST_F(RoomServerTest, UploadThatNeverEndsLeavesNothingBehind) {
  server_->AddRoom(1);
  FakeConnection* m = Join(1);
  FakeConnection* transfer = Link(1, m);
  Send(transfer, 0x7B, UploadBody(120, 4, 100, "half.doc"));
  // Only half of the declared 100 bytes arrive before the link closes.
  Send(transfer, 0x7C, Bytes(50, 1));
  Close(transfer);
  EXPECT_TRUE(transfer->released);
  // Closing in the middle of an upload discards the partial file, announces nothing and tells the
  // member nothing.
  EXPECT_EQ(StoredFiles(), 0u);
  EXPECT_TRUE(fs::is_empty(storage_ + "incoming"));
  EXPECT_TRUE(Take(Join(1)).empty());
  EXPECT_TRUE(m->out.empty()) << "a linked connection's end was announced as a member leaving";
}

TEST_F(RoomServerTest, ClosingADocumentOrWithdrawingAFileDeletesIt) {
  server_->AddRoom(1);
  FakeConnection* m = Join(1);
  FakeConnection* other = Join(1);
  const std::string first = Upload(m, 120, 5, "a.doc", "aaaa");
  const std::string second = Upload(m, 120, 6, "b.doc", "bbbb");
  const std::string third = Upload(m, 120, 7, "c.doc", "cccc");
  Take(other);
  ASSERT_EQ(StoredFiles(), 3u);

  // Action 8 closes view 5; 0x78 is 120, the owner's number.
  Send(m, 0x6F, ActionBody(8, 5, 0x78));
  Take(other);
  EXPECT_FALSE(fs::exists(storage_ + first.substr(0, first.find('&'))));
  EXPECT_EQ(StoredFiles(), 2u);

  // Withdrawn without "\r\n": relayed, nothing removed.
  const Bytes vague = Wrap(0xAA, Body().Text(second).Zeros(1));
  SendBytes(m, vague);
  EXPECT_EQ(other->out, vague);
  EXPECT_EQ(StoredFiles(), 2u);
  // With the wrong owner: nothing removed.
  Send(m, 0xAA, Body().Text(second + "\r\n121").Zeros(1));
  EXPECT_EQ(StoredFiles(), 2u);
  // Owner 120 matches, so the second file is removed.
  Send(m, 0xAA, Body().Text(second + "\r\n120").Zeros(1));
  EXPECT_EQ(StoredFiles(), 1u);
  // Only the third upload remains to be announced to a joiner.
  auto packets = Take(Join(1));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(ServerNameOf(packets[0]), third);
}

TEST_F(RoomServerTest, ClosingADocumentDuringItsUploadAbandonsTheUpload) {
  server_->AddRoom(1);
  FakeConnection* m = Join(1);
  FakeConnection* other = Join(1);
  FakeConnection* transfer = Link(1, m);
  Send(transfer, 0x7B, UploadBody(120, 9, 4, "d.doc"));
  Take(transfer);
  // The member closes view 9 while its upload is still running.
  Send(m, 0x6F, ActionBody(8, 9, 120));
  Take(other);
  // The remaining data and the end are still accepted, but they lead to no file and no
  // announcement.
  Send(transfer, 0x7C, Bytes(4, 'd'));
  Send(transfer, 0x7D, {});
  EXPECT_EQ(Take(transfer).size(), 1u);  // the end is still echoed
  EXPECT_TRUE(other->out.empty());
  EXPECT_EQ(StoredFiles(), 0u);
}

TEST_F(RoomServerTest, LeavingTellsTheOthersAndTheLastOneEmptiesTheRoom) {
  server_->AddRoom(1);
  FakeConnection* a = Join(1);
  FakeConnection* b = Join(1);
  FakeConnection* linked = Link(1, a);
  // An upload through the link, then a saved document state and a page turn from a.
  Upload(linked, 120, 2, "x.doc", "data");
  Send(a, 0x6F, ActionBody(10, 30, 120));
  SendBytes(a, Wrap(0x6F, ActionBody(7, 30, 120, {1, 0})));
  Take(b);
  Close(a);
  EXPECT_TRUE(a->released);
  // The others get a leave packet carrying the departed member's number.
  EXPECT_EQ(Take(b)[0].whole, Wrap(0x65, Body().U32(120)));
  EXPECT_TRUE(linked->released) << "a link outlived its member";
  EXPECT_EQ(StoredFiles(), 1u) << "the member's upload is the room's";
  Close(b);
  // When the last member leaves, the room's files are deleted.
  EXPECT_EQ(StoredFiles(), 0u);
  EXPECT_EQ(server_->Count(), 0);
  // Nothing of the emptied room reaches the next member.
  auto packets = Take(Join(1));
  EXPECT_TRUE(packets.empty());
}

TEST_F(RoomServerTest, UnknownTypeClosesTheMember) {
  server_->AddRoom(1);
  FakeConnection* a = Join(1);
  FakeConnection* b = Join(1);
  // An unknown type stops reading, releases the member and is announced to the others as a leave.
  EXPECT_EQ(Send(a, 0x55, {}), RoomServer::Next::kStop);
  EXPECT_TRUE(a->released);
  EXPECT_EQ(Take(b)[0].whole, Wrap(0x65, Body().U32(120)));
  EXPECT_EQ(server_->Count(), 1);
}

TEST_F(RoomServerTest, RoomHoldsAtMost200Members) {
  server_->AddRoom(1);
  // Join checks each of the 200 welcomes.
  for (int i = 0; i < 200; ++i) Join(1);
  FakeConnection* extra = Accept();
  EXPECT_EQ(Send(extra, 0x64, JoinBody(1)), RoomServer::Next::kStop);
  EXPECT_TRUE(extra->released);
  const auto refusal = Take(extra);
  ASSERT_EQ(refusal.size(), 1u);
  // Reason 2 refuses the 201st member, and neither the count nor the member list grows.
  EXPECT_EQ(refusal[0].whole, Wrap(0x6A, Body().U32(0).Zeros(36).U16(1).U16(2).Zeros(8)));
  EXPECT_EQ(server_->Count(), 200);
  EXPECT_EQ(server_->FindRoom(1)->members.size(), 200u);
}

TEST_F(RoomServerTest, FurtherRequestsOfAConnectionInARoomAreIgnored) {
  server_->AddRoom(1);
  server_->AddRoom(2);
  FakeConnection* a = Join(1);
  FakeConnection* b = Join(1);
  FakeConnection* linked = Link(1, a);
  // A join to another room, a link to a member there and a download request.
  const Bytes requests[] = {
      Wrap(0x64, JoinBody(2)),
      Wrap(0x77, LinkBody(2, b->memberNumber())),
      Wrap(0x4D, Body().U32(4).Text("/x").Zeros(4)),
  };
  for (FakeConnection* c : {a, linked}) {
    for (const Bytes& request : requests) {
      // Each request is ignored with kContinue, and the connection stays where it was.
      EXPECT_EQ(SendBytes(c, request), RoomServer::Next::kContinue);
      EXPECT_EQ(c->room(), server_->FindRoom(1));
      EXPECT_FALSE(c->released);
      EXPECT_FALSE(c->detached);
    }
  }
  EXPECT_TRUE(server_->FindRoom(2)->members.empty());
  EXPECT_TRUE(server_->FindRoom(2)->secondaries.empty());
  // No download was handed over.
  EXPECT_TRUE(downloads_.empty());
  EXPECT_TRUE(a->out.empty());
  EXPECT_TRUE(b->out.empty());
  // Still a working member.
  SendBytes(a, Wrap(0x6F, ActionBody(5, 1, 120, Bytes(8, 0))));
  EXPECT_EQ(Take(b).size(), 1u);
}

TEST_F(RoomServerTest, DownloadRequestHandsTheConnectionOver) {
  FakeConnection* c = Accept();
  // The descriptor the fake hands over when the server detaches it.
  c->detachFd = 77;
  EXPECT_EQ(server_->Count(), 1);
  // The body is the size 1000 followed by the name after a leading slash. The server detaches,
  // releases and uncounts the connection, and passes the descriptor, the size and the name to the
  // callback.
  EXPECT_EQ(Send(c, 0x4D, Body().U32(1000).Text("/5a3f$5a44$5a3e.doc").Zeros(4)), RoomServer::Next::kStop);
  EXPECT_TRUE(c->detached);
  EXPECT_TRUE(c->released);
  EXPECT_EQ(server_->Count(), 0);
  ASSERT_EQ(downloads_.size(), 1u);
  EXPECT_EQ(downloads_[0].fd, 77);
  EXPECT_EQ(downloads_[0].size, 1000u);
  EXPECT_EQ(downloads_[0].name, "5a3f$5a44$5a3e.doc");
  // The packet's last byte ends the name even without a NUL.
  FakeConnection* d = Accept();
  d->detachFd = 78;
  Send(d, 0x4D, Body().U32(1).Text("/abc"));
  ASSERT_EQ(downloads_.size(), 2u);
  // So "/abc" yields "ab": the slash is skipped and the last byte is dropped.
  EXPECT_EQ(downloads_[1].name, "ab");
}

TEST_F(RoomServerTest, RefusedPacketsCloseTheConnectionAndAMemberLeaves) {
  server_->AddRoom(1);
  FakeConnection* watcher = Join(1);
  Bytes oversized(4);
  // A header alone that declares a 63997-byte payload, which the server refuses without waiting
  // for the payload.
  protocol::EncodePacketHeader(oversized.data(), 0x6F, 63997);
  Bytes afterAnAction = Wrap(0x6F, ActionBody(5, 1, 121, Bytes(8, 0)));
  // A valid action directly followed by the oversized header, arriving in one read.
  afterAnAction.insert(afterAnAction.end(), oversized.begin(), oversized.end());
  enum class Role { kPending, kMember, kLinked };
  struct Case {
    const char* what;
    Role role;
    Bytes bytes;
  } cases[] = {
      {"oversized header from a member", Role::kMember, oversized},
      {"oversized header after a good packet", Role::kMember, afterAnAction},
      {"oversized header before joining", Role::kPending, oversized},
      {"unknown type before joining", Role::kPending, Wrap(0x55, {})},
      {"oversized header from a linked connection", Role::kLinked, oversized},
      {"unknown type from a linked connection", Role::kLinked, Wrap(0x55, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Pending peers are only accepted, members join room 1, and linked peers link to the watcher.
    FakeConnection* peer = c.role == Role::kPending ? Accept() : c.role == Role::kMember ? Join(1) : Link(1, watcher);
    const uint32_t number = peer->memberNumber();
    const int before = server_->Count();
    EXPECT_EQ(SendBytes(peer, c.bytes), RoomServer::Next::kStop);
    EXPECT_TRUE(peer->released) << "kept open and read no further";
    // Every refusal stops, releases and uncounts the peer and leaves nothing pending.
    EXPECT_EQ(server_->Count(), before - 1);
    EXPECT_TRUE(server_->Pending().empty());
    std::vector<Packet> heard = Take(watcher);
    if (!heard.empty() && heard.front().type == 0x6F) heard.erase(heard.begin());  // the good packet
    // Only a member's departure is announced, with its number.
    if (c.role == Role::kMember) {
      ASSERT_EQ(heard.size(), 1u);
      EXPECT_EQ(heard[0].whole, Wrap(0x65, Body().U32(number)));
    } else {
      EXPECT_TRUE(heard.empty()) << "the room heard of a connection that was no member";
    }
  }
  // Only the watcher remains in the room, with no links.
  EXPECT_EQ(server_->FindRoom(1)->members.size(), 1u);
  EXPECT_TRUE(server_->FindRoom(1)->secondaries.empty());
}

TEST_F(RoomServerTest, FullSendQueueDropsWholePackets) {
  server_->AddRoom(1);
  FakeConnection* a = Join(1);
  FakeConnection* slow = Join(1);
  const Bytes action = Wrap(0x6F, ActionBody(50, 1, 120, Bytes(192, 1)));
  // The slow member's socket takes nothing, so its queue only grows.
  size_t accepted = 0;
  // 400 copies go through Received without a flush, so nothing leaves slow's queue.
  for (int i = 0; i < 400; ++i) {
    const size_t before = slow->sendQueue().PendingSize();
    server_->Received(a, action.data(), action.size());
    // A packet counts as accepted only if the queue grew.
    if (slow->sendQueue().PendingSize() > before) ++accepted;
  }
  // Only whole packets are queued: as many as fit in SendQueue::kLimit, with the remainder of the
  // limit left unused.
  EXPECT_EQ(accepted, SendQueue::kLimit / action.size());
  server_->FlushQueued();
  // After the flush every queued packet comes out intact.
  EXPECT_EQ(Take(slow).size(), accepted);
}

TEST_F(RoomServerTest, StopRoomFreesItsConnectionsAndFiles) {
  server_->AddRoom(1);
  server_->AddRoom(2);
  FakeConnection* a = Join(1);
  FakeConnection* linked = Link(1, a);
  FakeConnection* other = Join(2);
  Upload(linked, 120, 3, "x.doc", "abc");
  // A second upload is left unfinished, with its partial file in incoming.
  Send(linked, 0x7B, UploadBody(120, 4, 3, "y.doc"));  // still running
  // Stopping an unknown room reports false.
  EXPECT_FALSE(server_->StopRoom(7));
  EXPECT_TRUE(server_->StopRoom(1));
  EXPECT_TRUE(a->released);
  EXPECT_TRUE(linked->released);
  EXPECT_FALSE(other->released);
  // Both the finished and the unfinished upload are gone.
  EXPECT_EQ(StoredFiles(), 0u);
  EXPECT_TRUE(fs::is_empty(storage_ + "incoming"));
  EXPECT_EQ(server_->FindRoom(1), nullptr);
  EXPECT_EQ(server_->Count(), 1);
  // The other room hears nothing of it.
  EXPECT_TRUE(Take(other).empty());
  // CloseAll releases the remaining connection.
  server_->CloseAll();
  EXPECT_TRUE(other->released);
  EXPECT_EQ(server_->Count(), 0);
}

TEST_F(RoomServerTest, ConnectionsThatNeverAskAreClosedAfterTheTimeout) {
  server_->AddRoom(1);
  const uint32_t timeout = server_->Limits().joinTimeoutMs;
  FakeConnection* member = Join(1);
  FakeConnection* linked = Link(1, member);
  FakeConnection* idle = Accept();
  FakeConnection* lost = Accept();
  Send(lost, 0x77, LinkBody(1, 7));  // processed no further, still pending
  const uint32_t start = now_;
  // younger is accepted ten ticks after idle and lost.
  now_ += 10;
  FakeConnection* younger = Accept();
  // One tick before the timeout nothing expires; at exactly start + timeout the two older pending
  // connections do.
  EXPECT_EQ(server_->ExpirePending(start + timeout - 1), 0u);
  EXPECT_EQ(server_->ExpirePending(start + timeout), 2u);
  EXPECT_TRUE(idle->released);
  EXPECT_TRUE(lost->released);
  EXPECT_FALSE(younger->released);
  EXPECT_FALSE(member->released);
  EXPECT_FALSE(linked->released);
  // The member, its link and younger remain counted.
  EXPECT_EQ(server_->Count(), 3);
  EXPECT_TRUE(Take(member).empty()) << "the room heard of connections that never entered it";
  // younger expires timeout ticks after its own accept.
  EXPECT_EQ(server_->ExpirePending(now_ + timeout), 1u);
  EXPECT_TRUE(younger->released);
  // The tick count wraps after 49 days.
  now_ = 0xFFFFFF00u;
  FakeConnection* wrapped = Accept();
  // now_ + timeout wraps past zero, yet expiry still falls exactly timeout ticks after the accept,
  // since the unsigned difference of the ticks survives the wrap.
  EXPECT_EQ(server_->ExpirePending(now_ + timeout - 1), 0u);
  EXPECT_EQ(server_->ExpirePending(now_ + timeout), 1u);
  EXPECT_TRUE(wrapped->released);
  EXPECT_EQ(server_->Count(), 2);
}

TEST_F(RoomServerTest, RecordsAreBoundedPerMemberAndPerRoom) {
  ServerLimits limits;
  limits.maxRecordsPerMember = 3;
  limits.maxRecordsPerRoom = 5;
  Restart(limits);
  server_->AddRoom(1);
  FakeConnection* a = Join(1);
  FakeConnection* b = Join(1);
  FakeConnection* watcher = Join(1);
  FakeConnection* transfer = Link(1, a);
  auto announce = [&](FakeConnection* from, uint32_t view) {
    Send(from, 0xAB, AnnounceBody("d", from->memberNumber(), view, 0, "http://x/" + std::to_string(view)));
  };
  // a sends four announcements, and only the first three fit its limit of 3.
  for (uint32_t view = 1; view <= 4; ++view) announce(a, view);
  EXPECT_EQ(Take(watcher).size(), 3u) << "a refused announcement was passed on";
  // The member's linked connection counts as the member.
  Send(transfer, 0x7B, UploadBody(a->memberNumber(), 9, 4, "x.doc"));
  EXPECT_TRUE(transfer->out.empty()) << "an upload beyond the member's records was accepted";
  // The room holds three of a's records, so only two of b's four fit under the room limit of 5.
  for (uint32_t view = 11; view <= 14; ++view) announce(b, view);
  EXPECT_EQ(Take(watcher).size(), 2u) << "the room keeps 5";
  // A record that goes makes room for one more.
  Send(a, 0x6F, ActionBody(8, 1, static_cast<uint16_t>(a->memberNumber())));
  Take(watcher);
  announce(a, 5);
  EXPECT_EQ(Take(watcher).size(), 1u);
  auto packets = Take(Join(1));
  // The joiner catches up on all 5 records.
  EXPECT_EQ(packets.size(), 5u);
}

TEST_F(RoomServerTest, AnnouncementsAreBoundedInBytesAndPathLength) {
  ServerLimits limits;
  limits.maxRecordPath = 100;
  // Each whole announcement packet with a 100-byte path is 4 + 36 + 100 + 4 = 144 bytes, so the
  // budget of 432 holds three.
  limits.maxRoomAnnouncementBytes = 3 * (4 + 36 + 100 + 4);
  Restart(limits);
  server_->AddRoom(1);
  FakeConnection* a = Join(1);
  FakeConnection* b = Join(1);
  struct Case {
    std::string path;
    bool kept;
  } cases[] = {
      {std::string(101, 'p'), false},  // longer than a record keeps
      {"a.doc\r\n120", false},          // could never be withdrawn by its name
      {"b.doc\n", false},
      {std::string(100, '1'), true},
      {std::string(100, '2'), true},
      {std::string(100, '3'), true},
      {"4", false},                     // the room's announcement bytes are spent
  };
  // Paths longer than 100 or containing a line break are refused. The short "4" is refused only
  // because the budget is spent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Send(a, 0xAB, AnnounceBody("n", a->memberNumber(), 1, 0, c.path));
    EXPECT_EQ(Take(b).size(), c.kept ? 1u : 0u);
  }
  size_t bytes = 0;
  for (const Packet& p : Take(Join(1))) bytes += p.whole.size();
  // The three kept announcements use the budget exactly.
  EXPECT_EQ(bytes, limits.maxRoomAnnouncementBytes);
  // An announcement too short to be a record is relayed and not kept, as before.
  Send(a, 0xAB, Bytes(20, 'x'));
  EXPECT_EQ(Take(b).size(), 1u);
}

TEST_F(RoomServerTest, UploadsAreStoredAtTheirDeclaredSizeOrDropped) {
  ServerLimits limits;
  // Uploads declaring more than 8000 bytes are not acknowledged.
  limits.maxUploadBytes = 8000;
  Restart(limits);
  server_->AddRoom(1);
  FakeConnection* m = Join(1);
  FakeConnection* other = Join(1);
  FakeConnection* transfer = Link(1, m);
  struct Case {
    uint32_t declared;
    std::vector<size_t> chunks;
    bool acknowledged;
    bool stored;
  } cases[] = {
      {100, {60, 60, 60}, true, false},  // longer: dropped at the chunk that overflows
      {100, {50}, true, false},          // shorter: dropped at the end
      {100, {100}, true, true},
      {8000, {4000, 4000}, true, true},
      {8001, {4000}, false, false},      // above the largest upload
  };
  uint32_t view = 1;
  // The cases run on one link with a new view each, so every stored upload adds its own file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    Send(transfer, 0x7B, UploadBody(120, view, c.declared, "f.doc"));
    const auto acknowledgement = Take(transfer);
    EXPECT_EQ(acknowledgement.size(), c.acknowledged ? 1u : 0u);
    const std::string serverName = acknowledgement.empty() ? "" : TextAt(acknowledgement[0].body, 12);
    for (size_t chunk : c.chunks) Send(transfer, 0x7C, Bytes(chunk, 'z'));
    EXPECT_LE(StoredFiles(), static_cast<size_t>(view));
    Send(transfer, 0x7D, {});
    EXPECT_EQ(Take(transfer).size(), 1u);  // the end is echoed in every case
    EXPECT_EQ(Take(other).size(), c.stored ? 1u : 0u);
    const std::string stored = storage_ + serverName.substr(0, serverName.find('&'));
    // A stored upload is announced to the other member and has exactly its declared size; a
    // dropped one leaves no file under its server name.
    EXPECT_EQ(!serverName.empty() && fs::exists(stored), c.stored);
    if (c.stored) {
      EXPECT_EQ(fs::file_size(stored), c.declared);
    }
    // Dropped or kept, an upload leaves nothing in incoming.
    EXPECT_TRUE(fs::is_empty(storage_ + "incoming"));
    ++view;
  }
}

TEST_F(RoomServerTest, ANewServerRemovesWhatAnEarlierRunLeft) {
  // As a killed server leaves them: files without records.
  server_.reset();
  // A name of the kind the server gives the files it stores.
  const std::string stored = NewStoredFileName(".doc").value();
  std::ofstream(storage_ + stored) << "abc";
  std::ofstream(storage_ + "5a3f$5a3d$5a3e.doc") << "an earlier version's name";
  std::ofstream(storage_ + "incoming/77-1") << "half";
  // A file whose name is not one of the server's, which must stay.
  std::ofstream(storage_ + "operator.txt") << "kept";
  // At startup the new server removes the files named like its own and empties incoming.
  Restart({});
  EXPECT_FALSE(fs::exists(storage_ + stored));
  EXPECT_FALSE(fs::exists(storage_ + "5a3f$5a3d$5a3e.doc"));
  EXPECT_TRUE(fs::is_empty(storage_ + "incoming"));
  EXPECT_TRUE(fs::exists(storage_ + "operator.txt"));
}

}  // namespace
}  // namespace strongbox
