// Who may do what in a room: logins with join tokens, what viewers may send,
// whose documents a member may remove, and which transfer connections link.
#include "RoomServerFixture.h"
#include "coding/LittleEndian.h"
#include "strongbox/JoinToken.h"

namespace strongbox {
namespace {

using namespace test;

// Checks who may do what once the server demands join tokens, and the ownership and link rules of
// open rooms. TokenRoomTest builds on RoomServerTest: its SetUp makes the server check tokens
// against kSecret at the fixed time kNow and then adds room 1. Token mints signed claims, and
// JoinWith sends a join carrying a token and checks the welcome. Each right is judged by what the
// other members receive, by which connections get released and by what stays in the storage folder
// and in the room's records.
constexpr int64_t kNow = 1700000000;
// Signing key for the server and the default for Token; a token signed with any other string must
// be refused.
const char kSecret[] = "a secret of the school, 32 bytes or more";

// The welcome body holds a 4-byte member number, a 36-byte name, a 2-byte room and then the flags,
// hence offset 42. In a refusal the same two bytes carry the reason, and the full-room test reads
// them there.
uint16_t FlagsOf(const Packet& welcome) { return coding::DecodeU16(welcome.body.data() + 42); }

class TokenRoomTest : public RoomServerTest {
 protected:
  void SetUp() override {
    RoomServerTest::SetUp();
    // The clock always returns kNow, so the time checks are exact. In the login table a token that
    // expired 29 seconds ago is admitted, one that expired 30 seconds ago is refused, and one
    // valid only from 31 seconds ahead is refused. This must follow the base SetUp, which creates
    // server_.
    server_->RequireJoinTokens(JoinTokenKey(kSecret), [] { return kNow; });
    server_->AddRoom(1);
  }

  // The defaults give a token valid for an hour with no start time. Passing another secret yields
  // a well-formed token whose signature the server cannot verify.
  static std::string Token(uint16_t room, TokenRole role, bool draw = false, int64_t expires = kNow + 3600,
                           std::optional<int64_t> notBefore = std::nullopt, const char* secret = kSecret) {
    JoinClaims claims;
    claims.room = room;
    claims.role = role;
    claims.draw = draw;
    claims.expires = expires;
    claims.notBefore = notBefore;
    claims.name = "pupil";
    return JoinTokenKey(secret).Mint(claims);
  }

  // A member admitted with `token`; the welcome's flags in *flags.
  FakeConnection* JoinWith(const std::string& token, uint16_t* flags = nullptr, uint16_t room = 1) {
    FakeConnection* c = Accept();
    Send(c, 0x64, JoinBody(room, token));
    auto packets = Take(c);
    EXPECT_GE(packets.size(), 2u);
    // Guards the indexing below when no packet came back.
    if (packets.empty()) return c;
    EXPECT_EQ(packets[0].type, 0x6A);
    // A zero member number marks a refusal, matching the refusal layout checked in the login
    // table.
    EXPECT_NE(coding::DecodeU32(packets[0].body.data()), 0u) << "refused";
    if (flags) *flags = FlagsOf(packets[0]);
    return c;
  }
  FakeConnection* Presenter() { return JoinWith(Token(1, TokenRole::kPresenter)); }
  FakeConnection* Viewer(bool draw = false) { return JoinWith(Token(1, TokenRole::kViewer, draw)); }
};

TEST_F(TokenRoomTest, LoginsAreAdmittedOnlyWithAValidTokenForTheRoom) {
  server_->AddRoom(2);
  const std::string good = Token(1, TokenRole::kViewer);
  std::string tampered = good;
  // Flips the low bit of the third character after the first dot, inside the claims part, so the
  // signature no longer matches.
  tampered[good.find('.') + 3] ^= 1;
  // The claims part alone, between the first and the last dot, reused below under other headers.
  const std::string claims = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
  struct Case {
    const char* what;
    std::string account;
    uint16_t room;
    uint16_t reason;  // 0: admitted
    // Expected welcome flags: 1 for a presenter, 2 for a viewer and 0x0102 for a viewer that may
    // draw, so 0x0100 carries the drawing right.
    uint16_t flags;
  } cases[] = {
      {"presenter", Token(1, TokenRole::kPresenter), 1, 0, 1},
      {"viewer", good, 1, 0, 2},
      {"viewer who may draw", Token(1, TokenRole::kViewer, true), 1, 0, 0x0102},
      {"expired within the skew", Token(1, TokenRole::kViewer, false, kNow - 29), 1, 0, 2},
      {"no token", "580", 1, 1, 0},
      {"tampered", tampered, 1, 1, 0},
      {"another secret", Token(1, TokenRole::kPresenter, false, kNow + 60, std::nullopt, "another secret of 32 bytes or more"), 1, 1, 0},
      {"alg none", EncodeBase64Url(R"({"alg":"none"})") + "." + claims + ".", 1, 1, 0},
      {"RS256", EncodeBase64Url(R"({"alg":"RS256"})") + "." + claims + "." + good.substr(good.rfind('.') + 1), 1, 1, 0},
      {"expired", Token(1, TokenRole::kViewer, false, kNow - 30), 1, 1, 0},
      {"not yet valid", Token(1, TokenRole::kViewer, false, kNow + 3600, kNow + 31), 1, 1, 0},
      {"for another room", Token(2, TokenRole::kPresenter), 1, 1, 0},
      {"for a room that does not exist", Token(9, TokenRole::kPresenter), 9, 3, 0},
      {"no token for a room that does not exist", "580", 9, 1, 0},
  };
  // Reason 1 covers every token fault, and 3 a valid token naming a room that does not exist. A
  // missing token for a missing room still gets 1, so the token is judged before the room is
  // looked up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeConnection* peer = Accept();
    const int before = server_->Count();
    // A refusal stops reading and frees the connection; an admission lets processing continue.
    EXPECT_EQ(Send(peer, 0x64, JoinBody(c.room, c.account)),
              c.reason ? RoomServer::Next::kStop : RoomServer::Next::kContinue);
    auto packets = Take(peer);
    ASSERT_FALSE(packets.empty());
    if (c.reason) {
      ASSERT_EQ(packets.size(), 1u);
      // The refusal carries a zero member number, an empty 36-byte name, the requested room, the
      // reason, and eight zero bytes where an admitted member's link key would go.
      EXPECT_EQ(packets[0].whole, Wrap(0x6A, Body().U32(0).Zeros(36).U16(c.room).U16(c.reason).Zeros(8)));
      EXPECT_TRUE(peer->released);
      // The connection counted when it was accepted is no longer counted once refused.
      EXPECT_EQ(server_->Count(), before - 1);
    } else {
      EXPECT_EQ(FlagsOf(packets[0]), c.flags);
      // The flags sent in the welcome are the ones the server keeps on the connection.
      EXPECT_EQ(peer->memberFlags(), c.flags);
      EXPECT_TRUE(peer->keptAlive);
      EXPECT_EQ(peer->role(), Connection::Role::kMember);
    }
  }
}

TEST_F(TokenRoomTest, AFullRoomRefusesEvenAValidToken) {
  const std::string token = Token(1, TokenRole::kViewer);
  // One token admits as many connections as the room holds, so only capacity refuses the next one.
  for (size_t i = 0; i < Room::kCapacity; ++i) JoinWith(token);
  FakeConnection* extra = Accept();
  Send(extra, 0x64, JoinBody(1, token));
  auto packets = Take(extra);
  ASSERT_EQ(packets.size(), 1u);
  // Reason 2, at the offset FlagsOf reads, means the room is full.
  EXPECT_EQ(coding::DecodeU16(packets[0].body.data() + 42), 2);
  EXPECT_TRUE(extra->released);
}

TEST_F(TokenRoomTest, AViewerMaySendOnlyDrawingsAndThoseOnlyWhenItMayDraw) {
  FakeConnection* presenter = Presenter();
  FakeConnection* viewer = Viewer();
  FakeConnection* drawer = Viewer(true);
  // The presenter's number serves as the owner in each action record and as the addressee of the
  // to-member packets.
  const uint16_t p = static_cast<uint16_t>(presenter->memberNumber());
  const Bytes drawing = Wrap(0x6F, ActionBody(50, 1, p, Bytes(40, 1)));
  // Puts a 2-byte addressee before the record and wraps it as type 0x71, which reaches only the
  // named member.
  auto addressed = [&](const Bytes& record) {
    Bytes body = Body().U16(p);
    body.insert(body.end(), record.begin(), record.end());
    return Wrap(0x71, body);
  };
  struct Case {
    const char* what;
    Bytes packet;
    bool fromDrawer;  // reaches the others when the viewer who may draw sends it
  } cases[] = {
      {"page turn", Wrap(0x6F, ActionBody(7, 1, p, {3, 0})), false},
      {"zoom", Wrap(0x6F, ActionBody(4, 1, p, {3, 0, 0, 0})), false},
      {"full screen", Wrap(0x6F, ActionBody(4, 1, p, {0xFF, 0xFF, 0xFF, 0xFF})), false},
      {"scroll", Wrap(0x6F, ActionBody(5, 1, p, Bytes(8, 0))), false},
      {"new document", Wrap(0x6F, ActionBody(10, 30, p)), false},
      {"close", Wrap(0x6F, ActionBody(8, 30, p)), false},
      {"too short for an action", Wrap(0x6F, Bytes{50, 0}), false},
      {"page turn to one member", addressed(ActionBody(7, 1, p, {3, 0})), false},
      {"room text", Wrap(0x84, Body().Text("hijacked").Zeros(1)), false},
      {"announcement", Wrap(0xAB, AnnounceBody("x.pgx", 0, 5, 1, "http://x/x.pgx")), false},
      {"withdrawal", Wrap(0xAA, Body().Text("x\r\n1").Zeros(1)), false},
      {"upload start", Wrap(0x7B, UploadBody(0, 5, 4, "x.doc")), false},
      {"upload data", Wrap(0x7C, Bytes(4, 'x')), false},
      {"drawing", drawing, true},
      {"select", Wrap(0x6F, ActionBody(51, 1, p, Bytes(8, 0))), true},
      {"delete", Wrap(0x6F, ActionBody(52, 1, p, Bytes(8, 0))), true},
      {"change", Wrap(0x6F, ActionBody(53, 1, p, Bytes(8, 0))), true},
      {"drawing to one member", addressed(ActionBody(50, 1, p, Bytes(40, 1))), true},
  };
  // Each case is sent first by the plain viewer, which must reach nobody. It is then sent by the
  // viewer that may draw, which reaches the others only for actions 50 to 53 and the addressed
  // drawing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A refused packet is dropped without closing the viewer.
    EXPECT_EQ(SendBytes(viewer, c.packet), RoomServer::Next::kContinue);
    EXPECT_TRUE(presenter->out.empty()) << "relayed from a viewer";
    EXPECT_TRUE(drawer->out.empty()) << "relayed from a viewer";
    EXPECT_EQ(SendBytes(drawer, c.packet), RoomServer::Next::kContinue);
    EXPECT_EQ(Take(presenter).size(), c.fromDrawer ? 1u : 0u);
    // Byte 1 of a wrapped packet is its type. A to-member packet names the presenter, so the
    // viewer gets no copy of the drawer's.
    if (c.packet[1] != 0x71) {
      EXPECT_EQ(Take(viewer).size(), c.fromDrawer ? 1u : 0u);
    }
    EXPECT_FALSE(viewer->released);
    EXPECT_FALSE(drawer->released);
    // Empties the viewer's recorder so that the next case starts clean.
    Take(viewer);
  }
  // The end of an upload is answered (the window waits for it), nothing stored.
  const Bytes end = Wrap(0x7D, {});
  SendBytes(viewer, end);
  EXPECT_EQ(viewer->out, end);
  EXPECT_EQ(StoredFiles(), 0u);
  // None of the refused packets touched the room: there are no records, no saved document state
  // and no saved packet, and the room text is still "Test" after the viewer's room text packet.
  EXPECT_TRUE(server_->FindRoom(1)->files.empty());
  EXPECT_FALSE(server_->FindRoom(1)->HasSavedState());
  EXPECT_TRUE(server_->FindRoom(1)->savedPacket.empty());
  EXPECT_EQ(server_->FindRoom(1)->text, "Test");
  // A type the room does not know still closes the sender.
  EXPECT_EQ(Send(viewer, 0x55, {}), RoomServer::Next::kStop);
  EXPECT_TRUE(viewer->released);

  // The presenter may do everything.
  Take(drawer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SendBytes(presenter, c.packet);
    // Upload start and data are answered only on the sender's own connection, and each to-member
    // packet here names the presenter itself, so these three types never reach the drawer.
    // Everything else does, byte for byte.
    const bool toOthers = c.packet[1] != 0x7B && c.packet[1] != 0x7C && c.packet[1] != 0x71;
    const auto packets = Take(drawer);
    EXPECT_EQ(packets.size(), toOthers ? 1u : 0u);
    if (!packets.empty()) {
      EXPECT_EQ(packets[0].whole, c.packet);
    }
  }
}

TEST_F(TokenRoomTest, APresenterMayRemoveAnyonesDocumentAViewerNobodys) {
  FakeConnection* first = Presenter();
  FakeConnection* second = Presenter();
  FakeConnection* viewer = Viewer();
  const uint16_t a = static_cast<uint16_t>(first->memberNumber());
  FakeConnection* transfer = Accept();
  // The transfer link carries the first presenter's key, as links in a token room must.
  Send(transfer, 0x77, LinkBody(1, first->memberNumber(), first->linkKey()));
  Upload(transfer, a, 5, "a.doc", "aaaa");
  Send(first, 0xAB, AnnounceBody("b.pgx", a, 6, 0, "http://x/b.pgx"));
  Take(second);
  Take(viewer);
  // The viewer's close of the first presenter's upload (view 5) is dropped, and the file stays.
  SendBytes(viewer, Wrap(0x6F, ActionBody(8, 5, a)));
  EXPECT_EQ(StoredFiles(), 1u);
  // Another presenter's close removes the file and is relayed to the viewer.
  SendBytes(second, Wrap(0x6F, ActionBody(8, 5, a)));
  EXPECT_EQ(StoredFiles(), 0u);
  EXPECT_EQ(Take(viewer).size(), 1u);
  // The withdrawal names the announced URL, then CR LF, then the owner's number.
  Send(second, 0xAA, Body().Text("http://x/b.pgx\r\n" + std::to_string(a)).Zeros(1));
  EXPECT_TRUE(server_->FindRoom(1)->files.empty());
  // A presenter may also stamp another owner number on what it announces.
  Send(second, 0xAB, AnnounceBody("c.pgx", a, 7, 0, "http://x/c.pgx"));
  EXPECT_EQ(server_->FindRoom(1)->files.size(), 1u);
}

TEST_F(RoomServerTest, OnlyTheOwnerRemovesItsDocumentInAnOpenRoom) {
  server_->AddRoom(1);
  FakeConnection* owner = Join(1);
  FakeConnection* other = Join(1);
  FakeConnection* watcher = Join(1);
  const uint16_t a = static_cast<uint16_t>(owner->memberNumber());
  // Uploaded on the member connection itself; the returned name is what a withdrawal of this file
  // must quote.
  const std::string serverName = Upload(owner, a, 5, "lesson.pgx", "pages");
  Send(owner, 0xAB, AnnounceBody("web.pgx", a, 6, 0, "http://x/web.pgx"));
  Take(other);
  Take(watcher);
  struct Case {
    const char* what;
    Bytes packet;
  } cases[] = {
      {"close of the upload", Wrap(0x6F, ActionBody(8, 5, a))},
      {"close of the announcement", Wrap(0x6F, ActionBody(8, 6, a))},
      {"withdrawal of the upload", Wrap(0xAA, Body().Text(serverName + "\r\n" + std::to_string(a)).Zeros(1))},
      {"withdrawal of the announcement", Wrap(0xAA, Body().Text("http://x/web.pgx\r\n" + std::to_string(a)).Zeros(1))},
  };
  // Another member's closes and withdrawals of the owner's two records are neither relayed nor
  // acted on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SendBytes(other, c.packet);
    EXPECT_TRUE(watcher->out.empty()) << "passed on";
    EXPECT_TRUE(owner->out.empty()) << "passed on";
    EXPECT_EQ(server_->FindRoom(1)->files.size(), 2u);
  }
  // The upload's file is still on disk.
  EXPECT_EQ(StoredFiles(), 1u);
  // Nor can it upload or announce under the owner's number.
  FakeConnection* transfer = Link(1, other);
  Send(transfer, 0x7B, UploadBody(a, 5, 3, "fake.pgx"));
  EXPECT_TRUE(transfer->out.empty());
  Send(other, 0xAB, AnnounceBody("fake.pgx", a, 5, 0, "http://evil/x.pgx"));
  EXPECT_TRUE(watcher->out.empty());
  EXPECT_EQ(server_->FindRoom(1)->files.size(), 2u);
  // The owner can.
  for (const Case& c : {cases[0], cases[3]}) {
    SendBytes(owner, c.packet);
    EXPECT_EQ(Take(watcher).size(), 1u);
  }
  EXPECT_TRUE(server_->FindRoom(1)->files.empty());
  EXPECT_EQ(StoredFiles(), 0u);
}

TEST_F(RoomServerTest, LinksNeedTheMembersKeyWhenTheyCarryOneAndAreFewPerMember) {
  server_->AddRoom(1);
  FakeConnection* member = Join(1);
  const uint32_t n = member->memberNumber();
  struct Case {
    const char* what;
    uint64_t key;
    bool linked;
  } cases[] = {
      {"a wrong key", member->linkKey() ^ 1, false},
      {"the key", member->linkKey(), true},
      {"no key, as older windows send it", 0, true},
      {"the key again", member->linkKey(), true},
      {"no key again", 0, true},
      {"a fifth link", member->linkKey(), false},
  };
  // The cases run in order against one member. Zero stands for no key and is accepted in an open
  // room, a wrong nonzero key is refused, and after four accepted links a fifth is refused even
  // with the right key.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeConnection* link = Accept();
    Send(link, 0x77, LinkBody(1, n, c.key));
    // An accepted link takes the secondary role, a refused one is released, and neither is kept
    // alive.
    EXPECT_EQ(link->role() == Connection::Role::kSecondary, c.linked);
    EXPECT_EQ(link->released, !c.linked);
    EXPECT_FALSE(link->keptAlive);
  }
  // A link that ends makes room for another.
  Close(connections_[2].get());
  FakeConnection* again = Accept();
  Send(again, 0x77, LinkBody(1, n, member->linkKey()));
  EXPECT_EQ(again->role(), Connection::Role::kSecondary);
}

TEST_F(TokenRoomTest, LinksWithoutTheMembersKeyAreClosed) {
  FakeConnection* member = Presenter();
  // In a token room a missing key (zero) is refused just like a wrong one.
  for (uint64_t key : {uint64_t{0}, member->linkKey() + 1}) {
    FakeConnection* link = Accept();
    Send(link, 0x77, LinkBody(1, member->memberNumber(), key));
    EXPECT_TRUE(link->released) << key;
  }
  FakeConnection* link = Accept();
  Send(link, 0x77, LinkBody(1, member->memberNumber(), member->linkKey()));
  EXPECT_EQ(link->role(), Connection::Role::kSecondary);
  // A viewer's link is a viewer too.
  FakeConnection* viewer = Viewer();
  FakeConnection* viewerLink = Accept();
  Send(viewerLink, 0x77, LinkBody(1, viewer->memberNumber(), viewer->linkKey()));
  // The link takes the viewer's rights, so its upload start gets no reply.
  Send(viewerLink, 0x7B, UploadBody(viewer->memberNumber(), 5, 4, "x.doc"));
  EXPECT_TRUE(viewerLink->out.empty());
}

TEST_F(RoomServerTest, WhatAMemberOnlyAnnouncedLeavesWithIt) {
  ServerLimits limits;
  // Each announcement with a 20-byte path is 4 + 36 + 20 + 4 = 64 bytes as a whole packet, so the
  // room can hold exactly two.
  limits.maxRoomAnnouncementBytes = 2 * (4 + 36 + 20 + 4);
  Restart(limits);
  server_->AddRoom(1);
  FakeConnection* teacher = Join(1);
  // In each of three rounds two members fill that budget and then leave. The next round and the
  // teacher's announcement fit only if the records and bytes leave with their members.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Throw-away members spend the room's announcement bytes and leave.
    for (int i = 0; i < 2; ++i) {
      FakeConnection* passer = Join(1);
      Send(passer, 0xAB, AnnounceBody("junk", passer->memberNumber(), 1, 0, std::string(20, 'j')));
      Close(passer);
    }
    Take(teacher);
    EXPECT_TRUE(server_->FindRoom(1)->files.empty());
  }
  Send(teacher, 0xAB, AnnounceBody("t", teacher->memberNumber(), 1, 0, std::string(20, 't')));
  EXPECT_EQ(server_->FindRoom(1)->files.size(), 1u);
  // The newcomer's only catch-up packet after the welcome and the base URL is the teacher's
  // announcement.
  EXPECT_EQ(Take(Join(1)).size(), 1u);
}

}  // namespace
}  // namespace strongbox
