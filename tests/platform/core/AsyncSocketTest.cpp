/*
 * Exercises platform::AsyncSocket against a ScriptedPeer on the loopback address through
 * RecordingSocket, which logs every notification as a kind and an error code and then runs an
 * optional per-kind callback. Tests act, then wait with WaitUntil for the recorded counts to
 * change, so the order of entries in events is the order of notifications. Together they pin down
 * that a read notification leaves reading disarmed until AsyncSelect is called again, that a peer
 * close is reported once and after its data, that Destroy called inside a notification defers
 * deletion until the handler returns, and that listening, accepting and Detach work on the same
 * socket type.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "platform/AsyncSocket.h"
#include "platform/ModalLoop.h"

using platform::AsyncSocket;
using testing_support::PumpEvents;
using testing_support::ScriptedPeer;
using testing_support::WaitUntil;
using namespace std::chrono_literals;

namespace {

// Entries are appended before the callback runs, so a callback already sees its own notification
// counted; the first read handler sees Count("read") == 1.
class RecordingSocket : public AsyncSocket {
 public:
  // Sets the flag the Destroy test watches, so it can tell when the deferred deletion has really
  // happened.
  ~RecordingSocket() override {
    if (destroyed) *destroyed = true;
  }
  int Count(const std::string& kind) const {
    int n = 0;
    for (const auto& e : events) n += e.first == kind;
    return n;
  }

  std::vector<std::pair<std::string, int>> events;
  std::function<void(RecordingSocket*)> onReceive, onClose, onSend, onAccept, onConnect;
  bool* destroyed = nullptr;

 protected:
  void OnReceive(int error) override { Record("read", error, onReceive); }
  void OnSend(int error) override { Record("write", error, onSend); }
  void OnAccept(int error) override { Record("accept", error, onAccept); }
  void OnConnect(int error) override { Record("connect", error, onConnect); }
  void OnClose(int error) override { Record("close", error, onClose); }

 private:
  // Nothing follows the callback here, so a callback that destroys the socket leaves no member
  // access behind it in this method.
  void Record(const char* kind, int error, const std::function<void(RecordingSocket*)>& then) {
    events.emplace_back(kind, error);
    if (then) then(this);
  }
};

// Connects `socket` to the peer and accepts on the peer side.
void ConnectPair(RecordingSocket& socket, ScriptedPeer& peer) {
  ASSERT_TRUE(socket.Create());
  // Connect may finish at once and return true, or report kWouldBlock and complete later through a
  // connect notification whose error must be 0; nothing else has been recorded by then, so that
  // notification is events.front().
  const bool now = socket.Connect("127.0.0.1", peer.Port());
  if (!now) {
    ASSERT_EQ(socket.LastError(), AsyncSocket::kWouldBlock);
    ASSERT_TRUE(WaitUntil([&] { return socket.Count("connect") == 1; }));
    ASSERT_EQ(socket.events.front().second, 0);
  }
  // The peer accepts only once the client side is connected.
  ASSERT_TRUE(peer.Accept());
}

// Reads 256-byte chunks until Receive returns 0 or a negative value, so 300 waiting bytes come
// back as 256 then 44 before the would-block result ends the loop.
std::string ReadAll(AsyncSocket& socket) {
  std::string text;
  char buffer[256];
  int n;
  while ((n = socket.Receive(buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Binding to port 0 lets the system pick a free loopback port; the socket is closed before
// returning, so nothing listens there when a test connects to it.
unsigned UnusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

TEST(AsyncSocket, ConnectsSendsAndReceives) {
  ScriptedPeer peer;
  RecordingSocket socket;
  ConnectPair(socket, peer);
  ASSERT_EQ(socket.Send("hello", 5), 5);
  auto got = peer.Read(5);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->begin(), got->end()), "hello");

  // Re-arming inside the handler keeps later data notifying; without it only one read notification
  // would come.
  socket.onReceive = [](RecordingSocket* s) { s->AsyncSelect(); };
  ASSERT_TRUE(peer.Write({'o', 'k'}));
  ASSERT_TRUE(WaitUntil([&] { return socket.Count("read") >= 1; }));
  char buffer[8];
  EXPECT_EQ(socket.Receive(buffer, sizeof buffer), 2);
  // Nothing left: would-block.
  EXPECT_EQ(socket.Receive(buffer, sizeof buffer), AsyncSocket::kSocketError);
  EXPECT_EQ(socket.LastError(), AsyncSocket::kWouldBlock);
}

TEST(AsyncSocket, RefusedConnectionIsReportedWithItsCode) {
  RecordingSocket socket;
  ASSERT_TRUE(socket.Create());
  // A refused connect may be reported at once through LastError or later as the error of the
  // connect notification; both paths expect 10061.
  if (socket.Connect("127.0.0.1", UnusedPort())) FAIL() << "connected to a closed port";
  if (socket.LastError() == AsyncSocket::kWouldBlock) {
    ASSERT_TRUE(WaitUntil([&] { return socket.Count("connect") == 1; }));
    EXPECT_EQ(socket.events.front().second, 10061);
  } else {
    EXPECT_EQ(socket.LastError(), 10061);
  }
}

TEST(AsyncSocket, UnknownHostFails) {
  RecordingSocket socket;
  ASSERT_TRUE(socket.Create());
  // Names under .invalid never resolve, and the failure must come at once rather than as
  // would-block.
  EXPECT_FALSE(socket.Connect("no-such-host.invalid", 9100));
  EXPECT_NE(socket.LastError(), AsyncSocket::kWouldBlock);
}

TEST(AsyncSocket, ReadNotificationStaysDisarmedUntilSelectedAgain) {
  ScriptedPeer peer;
  RecordingSocket socket;
  ConnectPair(socket, peer);
  ASSERT_TRUE(peer.Write({1, 2, 3}));
  ASSERT_TRUE(WaitUntil([&] { return socket.Count("read") == 1; }));
  // Data on a second connection is the marker: the poll that reports it would
  // report the unread data as well, were its notification armed.
  ScriptedPeer markerPeer;
  RecordingSocket marker;
  ConnectPair(marker, markerPeer);
  ASSERT_TRUE(markerPeer.Write({0}));
  ASSERT_TRUE(WaitUntil([&] { return marker.Count("read") == 1; }));
  // The marker's read shows a later poll has run, which would have reported the unread bytes had
  // reading been armed.
  EXPECT_EQ(socket.Count("read"), 1) << "unread data must not notify again while disarmed";
  socket.AsyncSelect();
  ASSERT_TRUE(WaitUntil([&] { return socket.Count("read") == 2; }));
}

TEST(AsyncSocket, NestedLoopInsideHandlerDoesNotReenterIt) {
  ScriptedPeer peer;
  RecordingSocket socket;
  ConnectPair(socket, peer);
  int depth = 0, deepest = 0;
  // During its first call the handler runs a nested ModalLoop while more data arrives; reading
  // stays disarmed until AsyncSelect at its end, so the second read is delivered only after the
  // first call returns, leaving deepest at 1.
  socket.onReceive = [&](RecordingSocket* s) {
    ++depth;
    deepest = std::max(deepest, depth);
    ReadAll(*s);
    if (s->Count("read") == 1) {
      peer.Write({4, 5, 6});  // arrives while the nested loop runs
      platform::ModalLoop loop;
      // Ends the nested loop after 150 ms so the outer handler can finish and re-arm.
      QTimer::singleShot(150, [&] { loop.End(0); });
      loop.Run();
    }
    --depth;
    s->AsyncSelect();
  };
  ASSERT_TRUE(peer.Write({1}));
  ASSERT_TRUE(WaitUntil([&] { return socket.Count("read") == 2; }));
  EXPECT_EQ(deepest, 1);
}

TEST(AsyncSocket, PeerCloseIsReportedOnceAfterItsData) {
  ScriptedPeer peer;
  RecordingSocket socket;
  ConnectPair(socket, peer);
  std::string received;
  socket.onReceive = [&](RecordingSocket* s) {
    received += ReadAll(*s);
    s->AsyncSelect();
  };
  ASSERT_TRUE(peer.Write({'a', 'b', 'c'}));
  peer.CloseConnection();
  ASSERT_TRUE(WaitUntil([&] { return socket.Count("close") == 1; }));
  // Pumping 150 ms more gives a duplicate close time to show up before the count is checked.
  PumpEvents(150ms);
  EXPECT_EQ(received, "abc");
  EXPECT_EQ(socket.Count("close"), 1);
  // Close is the last entry: every read of the data came before it.
  EXPECT_EQ(socket.events.back().first, "close");
}

TEST(AsyncSocket, PeerCloseIsNoticedWhileReadingIsDisarmed) {
  ScriptedPeer peer;
  RecordingSocket socket;
  ConnectPair(socket, peer);
  ASSERT_TRUE(peer.Write({9}));
  ASSERT_TRUE(WaitUntil([&] { return socket.Count("read") == 1; }));  // left unread, not re-armed
  peer.CloseConnection();
  // Close must arrive even though the read notification was left unhandled and not re-armed.
  EXPECT_TRUE(WaitUntil([&] { return socket.Count("close") == 1; }, 2s));
}

TEST(AsyncSocket, DestroyInsideItsOwnNotificationWaitsUntilItReturns) {
  ScriptedPeer peer;
  auto* socket = new RecordingSocket;
  bool destroyed = false;
  socket->destroyed = &destroyed;
  ConnectPair(*socket, peer);
  bool stillAliveAfterDestroy = false;
  socket->onClose = [&](RecordingSocket* s) {
    // Destroy inside onClose must not delete yet: the flag is read and the events vector written
    // right after it, and deletion happens once the handler returns.
    AsyncSocket::Destroy(s);
    stillAliveAfterDestroy = !destroyed;
    s->events.emplace_back("after-destroy", 0);  // must still be valid memory
  };
  peer.CloseConnection();
  ASSERT_TRUE(WaitUntil([&] { return destroyed; }));
  EXPECT_TRUE(stillAliveAfterDestroy);
}

TEST(AsyncSocket, WritableIsReportedOnceAFullSocketDrains) {
  ScriptedPeer peer;
  RecordingSocket socket;
  ConnectPair(socket, peer);
  std::vector<char> chunk(65536, 'x');
  size_t queued = 0;
  bool blocked = false;
  // Sends 64 KiB chunks until Send fails with kWouldBlock or takes only part of a chunk, meaning
  // the buffer is full; the cap of 100000 rounds keeps the loop finite.
  for (int i = 0; i < 100000 && !blocked; ++i) {
    int n = socket.Send(chunk.data(), static_cast<int>(chunk.size()));
    if (n == AsyncSocket::kSocketError) {
      ASSERT_EQ(socket.LastError(), AsyncSocket::kWouldBlock);
      blocked = true;
    } else {
      queued += static_cast<size_t>(n);
      blocked = n < static_cast<int>(chunk.size());
    }
  }
  ASSERT_TRUE(blocked);
  const int writesBefore = socket.Count("write");
  // Draining everything queued must bring a new write notification.
  ASSERT_TRUE(peer.Read(queued, 10s));
  EXPECT_TRUE(WaitUntil([&] { return socket.Count("write") > writesBefore; }));
}

TEST(AsyncSocket, ListensAndAcceptsWithTheSameEvents) {
  RecordingSocket listener;
  // Port 0 lets the system choose; LocalPort reports what it chose.
  ASSERT_TRUE(listener.Create(0, AsyncSocket::FD_ALL_EVENTS, "127.0.0.1"));
  ASSERT_TRUE(listener.Listen());
  RecordingSocket accepted;
  listener.onAccept = [&](RecordingSocket* s) { ASSERT_TRUE(s->Accept(accepted)); };

  RecordingSocket client;
  ASSERT_TRUE(client.Create());
  // The result is ignored because a loopback connect may finish later; the Send below is retried
  // until the connection is up.
  client.Connect("127.0.0.1", listener.LocalPort());
  ASSERT_TRUE(WaitUntil([&] { return accepted.IsValid(); }));
  EXPECT_EQ(accepted.PeerAddress(), "127.0.0.1");
  ASSERT_TRUE(WaitUntil([&] { return client.Send("hi", 2) == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return accepted.Count("read") == 1; }));
  EXPECT_EQ(ReadAll(accepted), "hi");

  // A second client is accepted too: accepting re-arms itself.
  RecordingSocket second;
  ASSERT_TRUE(second.Create());
  second.Connect("127.0.0.1", listener.LocalPort());
  RecordingSocket accepted2;
  // The handler is replaced before the wait in which the second client's accept notification is
  // expected.
  listener.onAccept = [&](RecordingSocket* s) { ASSERT_TRUE(s->Accept(accepted2)); };
  EXPECT_TRUE(WaitUntil([&] { return accepted2.IsValid(); }));
}

TEST(AsyncSocket, BindingAPortInUseFails) {
  RecordingSocket first;
  ASSERT_TRUE(first.Create(0, AsyncSocket::FD_ALL_EVENTS, "127.0.0.1"));
  ASSERT_TRUE(first.Listen());
  RecordingSocket second;
  EXPECT_FALSE(second.Create(first.LocalPort(), AsyncSocket::FD_ALL_EVENTS, "127.0.0.1"));
  // 10048 is the error the test expects for a port already in use.
  EXPECT_EQ(second.LastError(), 10048);
}

TEST(AsyncSocket, DetachHandsOverAnOpenDescriptor) {
  ScriptedPeer peer;
  RecordingSocket socket;
  ConnectPair(socket, peer);
  // After Detach the socket object is invalid and the caller owns the descriptor, closed below;
  // MSG_NOSIGNAL keeps a broken connection from raising SIGPIPE.
  const int fd = socket.Detach();
  EXPECT_FALSE(socket.IsValid());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, "z", 1, MSG_NOSIGNAL), 1);
  EXPECT_TRUE(peer.Read(1));
  ::close(fd);
}
