/*
 * Drives the library's exported C entry points against a ScriptedPeer acting as the server and a
 * HostRecorder standing in for the host window, whose events are recorded as pairs. Folio_Create
 * makes the module's current frame, which Folio_Connect and the send callback then use, so each
 * fixture test creates first and TearDown calls Folio_Clear to drop that frame before the next
 * test. ConnectAndLogin walks the fixed handshake: connect, accept, read the login packet and
 * optionally reply. Outgoing actions leave either as 0x6F packets through DefaultSendCallback or
 * through a host callback, and NextPacketIsAMarker proves what went out in between.
 */
#include <vector>

#include <gtest/gtest.h>

#include "HostRecorder.h"
#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "embedding/FolioModule.h"
#include "embedding/DocumentFrame.h"
#include "folio.h"
#include "coding/LittleEndian.h"
#include "protocol/Action.h"
#include "protocol/Announcement.h"
#include "protocol/Session.h"

using testing_support::Packet;
using testing_support::DeliverPostedEvents;
using testing_support::ScriptedPeer;
using testing_support::WaitUntil;
using namespace std::chrono_literals;
using Event = std::pair<uintptr_t, intptr_t>;

namespace {

struct CallbackCall {
  int32_t target, kind;
  std::vector<uint8_t> data;
};
// A free function has no context argument, so calls are kept in this global; the test that uses it
// clears it first.
std::vector<CallbackCall> callbackCalls;
int32_t RecordingCallback(int32_t target, int32_t kind, const uint8_t* data, int32_t length) {
  // Copies the bytes so each call's record can be compared after the call returns.
  callbackCalls.push_back({target, kind, std::vector<uint8_t>(data, data + length)});
  return 0;
}

// The two records differ in their bytes, so a marker read from the peer can't be mistaken for a
// page turn.
const std::vector<uint8_t> kPageTurn = {7, 0, 1, 0, 7, 0, 2, 0, 3, 0};
const std::vector<uint8_t> kMarker = {7, 0, 1, 0, 7, 0, 9, 0, 9, 0};

class ExportsTest : public ::testing::Test {
 protected:
  void TearDown() override { Folio_Clear(); }

  void Create(FolioSendCallback callback = nullptr) {
    window_ = Folio_Create(FolioRect{0, 0, 800, 600}, static_cast<QWidget*>(&host_), callback);
    ASSERT_NE(window_, nullptr);
  }

  // Connects and answers the login; returns the login packet.
  Packet ConnectAndLogin(uint32_t id = 7) {
    EXPECT_EQ(Folio_Connect("127.0.0.1", static_cast<int32_t>(peer_.Port())), 1);
    EXPECT_TRUE(peer_.Accept());
    auto login = peer_.ReadPacket();
    EXPECT_TRUE(login);
    // An id of 0 skips the reply, leaving the test to answer or close the connection itself.
    if (id != 0) {
      EXPECT_TRUE(peer_.WritePacket(0x6A, testing_support::LoginReplyPayload(id, 0)));
      // Waiting for the first host event makes sure the reply was handled before the caller goes
      // on.
      EXPECT_TRUE(WaitUntil([&] { return !host_.events.empty(); }));
    }
    // On a failed read an empty Packet is returned; the EXPECT above has already recorded the
    // failure.
    return login.value_or(Packet{});
  }

  // Sends a broadcast action through the library's own sender and reads the next
  // packet: true when that is it, i.e. nothing else went out before.
  bool NextPacketIsAMarker() {
    folio::DefaultSendCallback(FOLIO_TARGET_ALL, FOLIO_KIND_ACTION, kMarker.data(),
                               static_cast<int32_t>(kMarker.size()));
    // The peer reads in order, so any packet sent earlier would be read here instead and the check
    // would fail.
    auto packet = peer_.ReadPacket();
    return packet && packet->type == 0x6F && packet->payload == kMarker;
  }

  intptr_t SendAction(const std::vector<uint8_t>& record) {
    return FolioSendMessage(window_, FOLIO_MSG_SEND_ACTION, record.size(),
                            reinterpret_cast<intptr_t>(record.data()));
  }

  HostRecorder host_;
  ScriptedPeer peer_;
  void* window_ = nullptr;
};

}  // namespace

TEST(ExportsWithoutWindow, DoNothing) {
  EXPECT_EQ(Folio_Connect("127.0.0.1", 9100), 0);
  EXPECT_EQ(Folio_OpenFile(FOLIO_OPEN_BASE_URL, "http://x"), 0);
  Folio_Clear();
  Folio_Clear();
  // A null parent makes Create fail and leaves no current frame.
  EXPECT_EQ(Folio_Create(FolioRect{0, 0, 10, 10}, nullptr, nullptr), nullptr) << "needs a parent";
  EXPECT_EQ(folio::CurrentFrame(), nullptr);
}

TEST_F(ExportsTest, CreateMakesAVisibleChildReadyForActions) {
  Create();
  auto* frame = folio::CurrentFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(static_cast<QWidget*>(window_), frame);
  EXPECT_EQ(frame->parentWidget(), &host_);
  EXPECT_EQ(frame->geometry(), QRect(0, 0, 800, 600));
  EXPECT_TRUE(frame->IsViewReady());
  EXPECT_EQ(static_cast<int>(frame->Role()), FOLIO_ROLE_PRESENTER);
  EXPECT_EQ(frame->HostWindow(), &host_);
  // With no callback given, Create installs DefaultSendCallback.
  EXPECT_EQ(folio::SendCallback(), &folio::DefaultSendCallback);
}

TEST_F(ExportsTest, LoginSendsTheRequestAndReportsTheUserId) {
  Create();
  const Packet login = ConnectAndLogin(7);
  EXPECT_EQ(login.marker, 0x1C);
  EXPECT_EQ(login.type, 0x64);
  EXPECT_EQ(login.payload, protocol::BuildLoginRequest("580", "127.0.0.1"));
  // The payload is the login text plus 12 more bytes.
  EXPECT_EQ(login.payload.size(), std::string("580\n127.0.0.1\t3.06").size() + 12);
  // Success posts one event whose second value is the user id from the reply.
  EXPECT_EQ(host_.events, (std::vector<Event>{{1, 7}}));
  EXPECT_EQ(folio::CurrentFrame()->LocalUserId(), 7u) << "documents opened now carry owner 7";
}

TEST_F(ExportsTest, DefaultCallbackSendsActionsAsPackets) {
  Create();
  ConnectAndLogin();
  EXPECT_EQ(SendAction(kPageTurn), 1);
  auto packet = peer_.ReadPacket();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->type, 0x6F);
  EXPECT_EQ(packet->payload, kPageTurn);
  // Only broadcast actions go out.
  folio::DefaultSendCallback(FOLIO_TARGET_HOST, FOLIO_KIND_ACTION, kPageTurn.data(), 10);
  folio::DefaultSendCallback(120, FOLIO_KIND_ACTION, kPageTurn.data(), 10);
  EXPECT_TRUE(NextPacketIsAMarker());
}

TEST_F(ExportsTest, HostCallbackTakesOverEveryAction) {
  callbackCalls.clear();
  Create(&RecordingCallback);
  ConnectAndLogin();
  EXPECT_EQ(SendAction(kPageTurn), 1);
  ASSERT_EQ(callbackCalls.size(), 1u);
  // The callback gets target 0 and kind 102 along with the unchanged record.
  EXPECT_EQ(callbackCalls[0].target, 0);
  EXPECT_EQ(callbackCalls[0].kind, 102);
  EXPECT_EQ(callbackCalls[0].data, kPageTurn);
  EXPECT_TRUE(NextPacketIsAMarker()) << "the library itself sends no action";
}

TEST_F(ExportsTest, RefusedLoginReportsTheReasonAndCloses) {
  Create();
  ConnectAndLogin(0);
  // A reply with id 0 and reason 3 is a refusal: the host sees one event carrying 3, the library
  // closes the socket and the session id stays 0.
  ASSERT_TRUE(peer_.WritePacket(0x6A, testing_support::LoginReplyPayload(0, 3)));
  ASSERT_TRUE(WaitUntil([&] { return !host_.events.empty(); }));
  EXPECT_EQ(host_.events, (std::vector<Event>{{2, 3}}));
  EXPECT_TRUE(peer_.WaitForClose());
  EXPECT_EQ(folio::CurrentFrame()->SessionUserId(), 0u);
}

TEST_F(ExportsTest, ServerCloseBeforeAndAfterLogin) {
  struct Case {
    uint32_t loginId;
    Event expected;
  } cases[] = {{0, {2, 1}}, {7, {3, 0}}};
  Create();
  for (const Case& c : cases) {
    host_.events.clear();
    ConnectAndLogin(c.loginId);
    // Cleared after login so that only the close's event is compared.
    host_.events.clear();
    peer_.CloseConnection();
    ASSERT_TRUE(WaitUntil([&] { return !host_.events.empty(); }));
    EXPECT_EQ(host_.events, (std::vector<Event>{c.expected})) << c.loginId;
    EXPECT_EQ(folio::CurrentFrame()->SessionUserId(), 0u);
  }
}

TEST_F(ExportsTest, ConnectWhileLoggedInStartsAFreshSessionQuietly) {
  Create();
  ConnectAndLogin(7);
  host_.events.clear();
  ScriptedPeer second;
  ASSERT_EQ(Folio_Connect("127.0.0.1", static_cast<int32_t>(second.Port())), 1);
  // The new Connect closes the first peer before the second login is sent.
  EXPECT_TRUE(peer_.WaitForClose());
  ASSERT_TRUE(second.Accept());
  auto login = second.ReadPacket();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->type, 0x64);
  // Delivering pending posted events first means any event posted for the old close would be seen
  // here.
  ASSERT_TRUE(DeliverPostedEvents());
  EXPECT_TRUE(host_.events.empty()) << "no disconnection event for our own close";
}

TEST_F(ExportsTest, FailedConnectionIsReportedOnceAsRefused) {
  Create();
  unsigned port;
  {
    // The port is taken while this peer listens and freed when it goes, so nothing answers on it.
    ScriptedPeer closed;  // a port nobody listens on once this goes
    port = closed.Port();
  }
  const int32_t result = Folio_Connect("127.0.0.1", static_cast<int32_t>(port));
  // Connect may fail at once (returns 0) or later (returns 1 and posts an event); both outcomes
  // are accepted.
  if (result == 1) {
    ASSERT_TRUE(WaitUntil([&] { return !host_.events.empty(); }));
  }
  // Flushing posted events lets a second failure report show up as an extra event.
  ASSERT_TRUE(DeliverPostedEvents());
  if (result == 1) {
    EXPECT_EQ(host_.events, (std::vector<Event>{{2, 0}}));
  } else {
    EXPECT_TRUE(host_.events.empty()) << "an immediate failure posts nothing";
  }
  // An empty host returns 0 straight away.
  EXPECT_EQ(Folio_Connect("", 9100), 0);
}

TEST_F(ExportsTest, ClearClosesTheSessionWithoutEventsAndTwiceIsHarmless) {
  Create();
  ConnectAndLogin(7);
  host_.events.clear();
  Folio_Clear();
  // Clear removes the current frame, so a later Connect has no frame and returns 0.
  EXPECT_EQ(folio::CurrentFrame(), nullptr);
  EXPECT_TRUE(peer_.WaitForClose());
  ASSERT_TRUE(DeliverPostedEvents());
  EXPECT_TRUE(host_.events.empty());
  Folio_Clear();
  EXPECT_EQ(Folio_Connect("127.0.0.1", static_cast<int32_t>(peer_.Port())), 0);
}

TEST_F(ExportsTest, HostMessagesSetRoleAndReadiness) {
  Create();
  auto* frame = folio::CurrentFrame();
  // SendMessage applies the role at once.
  FolioSendMessage(window_, FOLIO_MSG_ROLE, FOLIO_ROLE_VIEWER, 0);
  EXPECT_EQ(static_cast<int>(frame->Role()), FOLIO_ROLE_VIEWER);
  // Value 7 is not a role, so after delivery the role stays viewer.
  FolioPostMessage(window_, FOLIO_MSG_ROLE, 7, 0);  // ignored
  ASSERT_TRUE(DeliverPostedEvents());
  EXPECT_EQ(static_cast<int>(frame->Role()), FOLIO_ROLE_VIEWER);
  FolioSendMessage(window_, FOLIO_MSG_ROLE, FOLIO_ROLE_PRESENTER, 0);
  EXPECT_EQ(static_cast<int>(frame->Role()), FOLIO_ROLE_PRESENTER);
}
