// A real strongboxd with --secret-file: who gets in, with tokens minted by
// strongbox-token and by an independent HS256 implementation (Python's hmac);
// what viewers can do to the room; whose documents a member can remove; which
// files can be downloaded and which transfer connections link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <string>

#include "StrongboxdTest.h"
#include "coding/LittleEndian.h"
#include "strongbox/StorageNames.h"

namespace strongbox::test {
namespace {

// Mints a token from a header and claims given as JSON texts, with nothing but
// Python's standard library.
constexpr char kPythonMint[] = R"(
import base64, hashlib, hmac, sys
def part(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()
secret = open(sys.argv[1], "rb").read()
if secret.endswith(b"\n"):
    secret = secret[:-1]
signing_input = part(sys.argv[2].encode()) + "." + part(sys.argv[3].encode())
signature = hmac.new(secret, signing_input.encode(), hashlib.sha256).digest()
print(signing_input + "." + part(signature))
)";

// Values Refusal reads from a refused login.
constexpr uint16_t kReasonNotAdmitted = 1, kReasonFull = 2, kReasonNoRoom = 3;

// The token without its signature, as "alg": "none" has it.
std::string Unsigned(const std::string& token) { return token.substr(0, token.rfind('.') + 1); }

// Little-endian flags at body offset 42; the tests expect 1 for a presenter, 2 for a viewer and
// 0x0102 for a viewer who may draw.
uint16_t FlagsOf(const WirePacket& welcome) { return coding::DecodeU16(welcome.body.data() + 42); }

// Each test gets a fresh secret file in its temp folder; the server, strongbox-token and the
// Python minter all read that same file.
class TokenRoomTest : public StrongboxdTest {
 protected:
  void SetUp() override {
    StrongboxdTest::SetUp();
    secretFile_ = root_ + "/secret";
    WriteSecret("the school's own secret, at least thirty-two bytes long\n", 0600);
  }

  void WriteSecret(const std::string& bytes, mode_t mode) {
    // The ofstream temporary is destroyed at the end of the statement, so the bytes are flushed
    // before chmod sets the mode.
    std::ofstream(secretFile_, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(secretFile_.c_str(), mode);
  }

  // Rooms 1 and 2 are served; any other number, such as 9, is a room not served.
  void StartTokenServer() { StartServer({"--room", "1", "--room", "2", "--secret-file", secretFile_}); }

  // Runs strongbox-token with the shared secret and returns its first output line; exit status 0
  // and a final newline are expected.
  std::string Mint(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--secret-file", secretFile_};
    all.insert(all.end(), args.begin(), args.end());
    const ExitResult result = ChildProcess::Run(STRONGBOX_TOKEN_PATH, all);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.back(), '\n');
    return result.out.substr(0, result.out.find('\n'));
  }
  std::string Presenter(uint16_t room = 1) { return Mint({"--room", std::to_string(room), "--role", "presenter"}); }
  std::string Viewer(bool draw = false) {
    return draw ? Mint({"--room", "1", "--role", "viewer", "--draw"}) : Mint({"--room", "1", "--role", "viewer"});
  }

  // Header and claims go in as raw JSON, so a test can mint any alg. The script drops one final
  // newline of the secret, and its tokens pass only if the server treats that newline the same
  // way.
  std::string PythonMint(const std::string& header, const std::string& claims) {
    const ExitResult result = ChildProcess::Run("/usr/bin/python3", {"-c", kPythonMint, secretFile_, header, claims});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out.substr(0, result.out.find('\n'));
  }
  // `more` is placed inside the braces and must start with a comma; Claims(1, "viewer", 600) at
  // time T gives {"room": 1, "role": "viewer", "exp": T+600}.
  static std::string Claims(uint16_t room, const char* role, int64_t expiresIn, const std::string& more = "") {
    return "{\"room\": " + std::to_string(room) + ", \"role\": \"" + role +
           "\", \"exp\": " + std::to_string(std::time(nullptr) + expiresIn) + more + "}";
  }

  // A member admitted with `token`; its welcome in *welcome.
  std::unique_ptr<TestPeer> Member(const std::string& token, WirePacket* welcome = nullptr, uint32_t* number = nullptr) {
    auto peer = Peer();
    WirePacket kept;
    // Always room 1; a failed join is reported but the peer is still returned.
    const uint32_t n = peer->Join(1, token, &kept);
    EXPECT_NE(n, 0u) << "not admitted";
    if (welcome) *welcome = kept;
    if (number) *number = n;
    return peer;
  }

  // The reason of a refused login, 0 when it was not refused as it should be
  // (a refusal, then the close).
  uint16_t Refusal(const std::string& token, uint16_t room = 1) {
    auto peer = Peer();
    peer->Send(0x64, JoinBody(room, token));
    std::string data;
    // A refusal is one 56-byte packet (4-byte header and 52-byte body) of type 0x6A with member
    // number 0, then the close; the reason is the little-endian u16 at bytes 46–47, body offset
    // 42, where FlagsOf reads flags.
    if (!peer->ReadUntilClosed(&data) || data.size() != 56 || data[1] != 0x6A || data.substr(4, 4) != std::string(4, '\0'))
      return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(data[46]) | static_cast<uint8_t>(data[47]) << 8);
  }

  std::string secretFile_;
};

TEST_F(TokenRoomTest, TokensOfEitherMinterAdmitAndEveryOtherLoginIsRefused) {
  StartTokenServer();
  // The listening line must show that the server runs in token mode.
  EXPECT_NE(server_->listeningLine().find("join tokens required"), std::string::npos);
  WirePacket welcome;
  auto presenter = Member(Presenter(), &welcome);
  EXPECT_EQ(FlagsOf(welcome), 1);
  auto viewer = Member(PythonMint(R"({"alg": "HS256", "typ": "JWT"})", Claims(1, "viewer", 600, R"(, "name": "py")")),
                       &welcome);
  EXPECT_EQ(FlagsOf(welcome), 2);
  auto drawer = Member(Viewer(true), &welcome);
  EXPECT_EQ(FlagsOf(welcome), 0x0102);

  const std::string good = Presenter();
  std::string tampered = good;
  // Changes one character of the claims part, so the signature no longer matches.
  tampered[good.find('.') + 4] ^= 1;
  struct Case {
    const char* what;
    std::string token;
    uint16_t room;
    uint16_t reason;
  } cases[] = {
      {"no token", "580", 1, kReasonNotAdmitted},
      {"tampered", tampered, 1, kReasonNotAdmitted},
      {"alg none", Unsigned(PythonMint(R"({"alg":"none"})", Claims(1, "presenter", 600))), 1, kReasonNotAdmitted},
      {"alg none, signed", PythonMint(R"({"alg":"none"})", Claims(1, "presenter", 600)), 1, kReasonNotAdmitted},
      {"RS256", PythonMint(R"({"alg":"RS256","typ":"JWT"})", Claims(1, "presenter", 600)), 1, kReasonNotAdmitted},
      {"expired", PythonMint(R"({"alg":"HS256"})", Claims(1, "presenter", -31)), 1, kReasonNotAdmitted},
      {"not yet valid", PythonMint(R"({"alg":"HS256"})",
                                   Claims(1, "presenter", 600, ", \"nbf\": " + std::to_string(std::time(nullptr) + 120))),
       1, kReasonNotAdmitted},
      {"for another room", Presenter(2), 1, kReasonNotAdmitted},
      {"for a room not served", Presenter(9), 9, kReasonNoRoom},
  };
  // Each case uses a fresh connection; the room-9 token is refused with kReasonNoRoom, not
  // kReasonNotAdmitted.
  for (const Case& c : cases) EXPECT_EQ(Refusal(c.token, c.room), c.reason) << c.what;
  // A token for room 2 admits there.
  auto elsewhere = Peer();
  // The same helper that room 1 refuses admits in room 2.
  EXPECT_NE(elsewhere->Join(2, Presenter(2)), 0u);
}

TEST_F(TokenRoomTest, TheDocumentWindowReportsARefusalAndLogsInWithAToken) {
  StartTokenServer();
  struct Case {
    const char* what;
    std::vector<std::string> account;
    const char* event;
  } cases[] = {
      {"without a token", {}, "event 2 1"},
      {"with the presenter's token", {"--account", Presenter()}, "event 1 121"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // --exit-after bounds the host program's run; the account line is given only in the token
    // case.
    std::vector<std::string> args = {"--connect", "127.0.0.1:" + std::to_string(server_->port()), "--exit-after", "30"};
    args.insert(args.end(), c.account.begin(), c.account.end());
    ChildProcess host;
    ASSERT_TRUE(host.Start(FOLIO_HOST_PATH, args));
    // The first line the host prints within 20 seconds must be the case's event text.
    EXPECT_EQ(host.ReadLine(20000), c.event);
    host.Stop(SIGTERM);
  }
}

TEST_F(TokenRoomTest, AFullRoomIsReason2) {
  StartTokenServer();
  const std::string token = Viewer();
  std::vector<std::unique_ptr<TestPeer>> members;
  // One viewer token admits 200 times; the 201st login is refused as full.
  for (int i = 0; i < 200; ++i) members.push_back(Member(token));
  EXPECT_EQ(Refusal(token), kReasonFull);
}

TEST_F(TokenRoomTest, AViewerChangesNothingAndAViewerWhoMayDrawDraws) {
  StartTokenServer();
  WirePacket welcome;
  uint32_t p = 0, v = 0, d = 0;
  auto presenter = Member(Presenter(), &welcome, &p);
  // The upload links with the key from the presenter's welcome, for view 5.
  const std::string serverName = Upload(1, p, p, 5, "lesson.pgx", "page data", LinkKeyOf(welcome.body));
  // Action code 7 on view 5 with payload {1, 0}; the later joiner must still see exactly this
  // packet.
  const Bytes pageTurn = Wrap(0x6F, ActionBody(7, 5, static_cast<uint16_t>(p), {1, 0}));
  presenter->SendBytes(pageTurn);
  auto viewer = Member(Viewer(), &welcome, &v);
  const uint64_t viewerKey = LinkKeyOf(welcome.body);
  ASSERT_TRUE(viewer->Read() && viewer->Read());  // the announcement and the page
  auto drawer = Member(Viewer(true), nullptr, &d);
  std::vector<WirePacket> caughtUp;
  // A viewer who may draw round-trips with code 50; the two catch-up packets arrive ahead of the
  // marker.
  ASSERT_TRUE(drawer->RoundTrip(d, &caughtUp, 5000, 50));
  ASSERT_EQ(caughtUp.size(), 2u);  // the announcement and the page
  // Drains what the presenter has been sent so far, so later round trips hear only what follows.
  ASSERT_TRUE(presenter->RoundTrip(p));

  // The viewer turns the page, closes and withdraws the presenter's document and
  // uploads one of its own.
  viewer->SendBytes(Wrap(0x6F, ActionBody(7, 5, static_cast<uint16_t>(p), {3, 0})));
  viewer->SendBytes(Wrap(0x6F, ActionBody(8, 5, static_cast<uint16_t>(p))));
  // A withdrawal names the server name and the owner's number, separated by CRLF and ended by a
  // NUL.
  viewer->SendBytes(Wrap(0xAA, Body().Text(serverName + "\r\n" + std::to_string(p)).Zeros(1)));
  auto transfer = Peer();
  transfer->Send(0x77, LinkBody(1, v, viewerKey));
  transfer->Send(0x7B, UploadBody(v, 6, 4, "mine.doc"));
  transfer->Send(0x7C, Bytes(4, 'v'));
  transfer->Send(0x7D, {});
  // Unlike Upload, no 0x7B acknowledgement comes first.
  auto answer = transfer->Read();  // nothing stored: only the end is answered
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->whole, Wrap(0x7D, {}));
  // The viewer's session has been heard out once its own end answer comes back.
  viewer->SendBytes(Wrap(0x7D, {}));
  // The viewer's own end packet comes back only after the server has handled the viewer's earlier
  // packets.
  auto echo = viewer->Read();
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->whole, Wrap(0x7D, {}));
  std::vector<WirePacket> heard;
  ASSERT_TRUE(presenter->RoundTrip(p, &heard));
  EXPECT_TRUE(heard.empty()) << "the presenter heard the viewer";
  ASSERT_TRUE(drawer->RoundTrip(d, &heard, 5000, 50));
  EXPECT_TRUE(heard.empty()) << "a viewer heard the viewer";
  // A joiner sees the presenter's document at the presenter's page, and nothing more.
  auto late = Member(Viewer());
  auto document = late->Read();
  ASSERT_TRUE(document);
  // The server name sits at body offset 36: 24 bytes of padded name plus three 4-byte fields.
  EXPECT_EQ(TextAt(document->body, 36), serverName) << "the document was withdrawn";
  auto page = late->Read();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->whole, pageTurn) << "the page moved";
  // 300 ms without a packet shows the viewer's upload was never announced.
  EXPECT_FALSE(late->Read(300)) << "the viewer's upload was announced";
  // The download path is "/" and the server name up to '&', the size part dropped; 9 is the length
  // of "page data".
  EXPECT_EQ(Download(9, "/" + serverName.substr(0, serverName.find('&'))), "page data");

  // The viewer who may draw draws; everybody else sees it.
  const Bytes drawing = Wrap(0x6F, ActionBody(50, 5, static_cast<uint16_t>(p), Bytes(40, 7)));
  drawer->SendBytes(drawing);
  // The drawing reaches the presenter, the viewer without draw and the late joiner alike.
  for (TestPeer* peer : {presenter.get(), viewer.get(), late.get()}) {
    auto seen = peer->Read();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->whole, drawing);
  }
  // Sent by the viewer without draw; the presenter's empty round trip shows it went nowhere.
  viewer->SendBytes(drawing);
  ASSERT_TRUE(presenter->RoundTrip(p, &heard));
  EXPECT_TRUE(heard.empty()) << "a viewer without draw drew";
}

TEST_F(TokenRoomTest, LinksNeedTheKeyOfTheirMemberAndAreFourAtMost) {
  StartTokenServer();
  WirePacket welcome;
  uint32_t p = 0;
  auto presenter = Member(Presenter(), &welcome, &p);
  const uint64_t key = LinkKeyOf(welcome.body);
  ASSERT_NE(key, 0u);
  // Key 0 sends no key fields at all, and key ^ 0x100 has one wrong bit; both links must close
  // before sending anything.
  for (uint64_t wrong : {uint64_t{0}, key ^ 0x100}) {
    auto link = Peer();
    link->Send(0x77, LinkBody(1, p, wrong));
    link->Send(0x7B, UploadBody(p, 5, 4, "a.doc"));
    std::string data;
    EXPECT_TRUE(link->ReadUntilClosed(&data)) << "a link without the key stayed";
    EXPECT_EQ(data, "");
  }
  std::vector<std::unique_ptr<TestPeer>> links;
  // Four linked connections, each acknowledged with 0x7B, stay open in `links` while the fifth is
  // tried.
  for (int i = 0; i < 4; ++i) {
    links.push_back(Peer());
    links.back()->Send(0x77, LinkBody(1, p, key));
    links.back()->Send(0x7B, UploadBody(p, static_cast<uint32_t>(10 + i), 4, "a.doc"));
    auto acknowledgement = links.back()->Read();
    ASSERT_TRUE(acknowledgement) << i;
    EXPECT_EQ(acknowledgement->type, 0x7B);
  }
  auto fifth = Peer();
  fifth->Send(0x77, LinkBody(1, p, key));
  EXPECT_TRUE(fifth->ReadUntilClosed(nullptr)) << "a fifth link stayed";
}

TEST_F(TokenRoomTest, ABadSecretFileStopsTheServerAtOnce) {
  struct Case {
    const char* what;
    std::string bytes;
    mode_t mode;
    const char* message;
  } cases[] = {
      {"short", std::string(31, 's') + "\n", 0600, "at least 32"},
      {"readable by the group", std::string(40, 's'), 0640, "chmod 600"},
      {"readable by others", std::string(40, 's'), 0604, "chmod 600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSecret(c.bytes, c.mode);
    const ExitResult result = ServerProcess::Run({"--port", "0", "--secret-file", secretFile_});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // The first 20 bytes of the secret must not appear in the error output.
    EXPECT_EQ(result.err.find(c.bytes.substr(0, 20)), std::string::npos) << "the secret was shown";
    const ExitResult mint =
        ChildProcess::Run(STRONGBOX_TOKEN_PATH, {"--secret-file", secretFile_, "--room", "1", "--role", "viewer"});
    EXPECT_EQ(mint.status, 2);
    // The token tool also refuses a bad secret file, with status 2 and no token printed.
    EXPECT_TRUE(mint.out.empty());
  }
  const ExitResult missing = ServerProcess::Run({"--port", "0", "--secret-file", root_ + "/none"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
  // Minting without --role is a usage error with status 2.
  const ExitResult noRole = ChildProcess::Run(STRONGBOX_TOKEN_PATH, {"--secret-file", secretFile_, "--room", "1"});
  EXPECT_EQ(noRole.status, 2);
}

// Rooms without tokens: everyone may do everything, but only to what is theirs.
TEST_F(StrongboxdTest, InAnOpenRoomOnlyItsOwnerRemovesADocumentAndOnlyMembersLearnItsName) {
  StartServer({"--room", "1"});
  auto owner = Peer();
  WirePacket welcome;
  const uint32_t a = owner->Join(1, "580", &welcome);
  auto other = Peer();
  const uint32_t b = other->Join(1);
  const std::string serverName = Upload(1, a, a, 5, "lesson.doc", "lesson", LinkKeyOf(welcome.body));
  ASSERT_TRUE(other->Read());  // the announcement
  // A second announcement with size 0 and a URL as its server name, owned by member a.
  owner->Send(0xAB, AnnounceBody("web.pgx", a, 6, 0, "http://x/web.pgx"));
  ASSERT_TRUE(other->Read());

  // Member b tries to close and withdraw documents it does not own; none of it may reach the
  // owner.
  other->Send(0x6F, ActionBody(8, 5, static_cast<uint16_t>(a)));
  other->Send(0xAA, Body().Text(serverName + "\r\n" + std::to_string(a)).Zeros(1));
  other->Send(0xAA, Body().Text("http://x/web.pgx\r\n" + std::to_string(a)).Zeros(1));
  // Nor can it upload a document of its own under the owner's number.
  auto transfer = Peer();
  // The link carries no key, and the upload claims owner a although the link is b's.
  transfer->Send(0x77, LinkBody(1, b));
  transfer->Send(0x7B, UploadBody(a, 5, 4, "fake.doc"));
  transfer->Send(0x7D, {});
  auto answer = transfer->Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->whole, Wrap(0x7D, {})) << "the upload under another number was accepted";
  ASSERT_TRUE(other->RoundTrip(b));
  std::vector<WirePacket> heard;
  ASSERT_TRUE(owner->RoundTrip(a, &heard));
  EXPECT_TRUE(heard.empty()) << "the owner was told to close its own document";
  auto late = Peer();
  const uint32_t l = late->Join(1);
  ASSERT_TRUE(late->RoundTrip(l, &heard));
  // The late joiner catches up on both announcements, so neither was withdrawn.
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_EQ(Download(6, "/" + serverName.substr(0, serverName.find('&'))), "lesson");

  // A name nobody announced gets nothing: neither a guess of the room's names nor
  // the shape names had before.
  EXPECT_EQ(Download(6, "/" + NewStoredFileName(".doc").value()), "");
  EXPECT_EQ(Download(6, "/5a3d$5a44$5a39.doc"), "");

  // Announcements go with the member that made them; its stored upload stays.
  owner->Close();
  // The one packet is the notice that the owner left.
  ASSERT_TRUE(late->Read());  // the member left
  auto next = Peer();
  const uint32_t n = next->Join(1);
  heard.clear();
  ASSERT_TRUE(next->RoundTrip(n, &heard));
  // Only the stored upload's announcement remains; the URL announcement left with its owner.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(TextAt(heard[0].body, 36), serverName);
}

}  // namespace
}  // namespace strongbox::test
