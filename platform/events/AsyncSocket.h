// Non-blocking TCP socket whose readiness arrives as notifications on the thread
// that created it: connected, readable, writable, accept pending, closed.
//
// Each notification kind is disarmed while it is delivered and stays disarmed
// until the owner asks for it again with AsyncSelect() (a read step re-arms at its
// end; a reader that stops leaves reading disarmed), so a modal loop run inside a
// handler never re-enters that handler for the same socket. Two kinds re-arm
// themselves as the socket calls that consume them would: a send that could not
// complete arms the writable notification, and Accept() re-arms accepting. A peer's
// close is reported once, after the data before it (while reading is disarmed it is
// still noticed, by a slow poll).
//
// Error codes are those of platform/SocketErrors.h (see LastError()).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/SocketErrors.h"

class QSocketNotifier;
class QTimer;

namespace platform {

class AsyncSocket {
 public:
  enum Event : long {
    FD_READ = 0x01,
    FD_WRITE = 0x02,
    FD_OOB = 0x04,
    FD_ACCEPT = 0x08,
    FD_CONNECT = 0x10,
    FD_CLOSE = 0x20,
    FD_ALL_EVENTS = 0x3F,
  };

  static constexpr int kWouldBlock = kSocketWouldBlock;
  static constexpr int kSocketError = -1;

  AsyncSocket();
  virtual ~AsyncSocket();
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  // Makes a stream socket bound to `address` (empty: all addresses) and `port`
  // (0: any), reporting the given events. False, with LastError(), on failure.
  bool Create(unsigned port = 0, long events = FD_ALL_EVENTS, const std::string& address = {});

  // Starts a connection. True when connected at once; false otherwise, with
  // LastError() == kWouldBlock while the connection is in progress (OnConnect
  // tells the outcome) or another code for a failure. Host names are resolved.
  bool Connect(const std::string& host, unsigned port);

  bool Listen(int backlog = 5);

  // Accepts a pending connection into `connected` (which must not be open); it
  // reports the same events as this socket. Re-arms accepting on this socket.
  bool Accept(AsyncSocket& connected);

  // Bytes written, or kSocketError (LastError() kWouldBlock when the socket is
  // full: the writable notification follows when it drains).
  int Send(const void* data, int length, int flags = 0);

  // Bytes read; 0 when the peer has closed; kSocketError (kWouldBlock when
  // nothing is there).
  int Receive(void* buffer, int length, int flags = 0);

  // Asks for the given notifications again.
  bool AsyncSelect(long events = FD_ALL_EVENTS);

  // Closes the socket. Produces no OnClose.
  void Close();

  // Gives up the descriptor (non-blocking, still open) to a new owner, for
  // example a worker thread; this object is closed afterwards.
  int Detach();

  bool IsValid() const { return fd_ >= 0; }
  int Handle() const { return fd_; }
  int LastError() const { return lastError_; }
  unsigned LocalPort() const;
  std::string PeerAddress() const;

  // Deletes `socket` now, or, when one of its own notifications is on the stack,
  // as soon as the outermost of them has returned. Null is ignored.
  static void Destroy(AsyncSocket* socket);

 protected:
  virtual void OnReceive(int /*error*/) {}
  virtual void OnSend(int /*error*/) {}
  virtual void OnOutOfBandData(int /*error*/) {}
  virtual void OnAccept(int /*error*/) {}
  virtual void OnConnect(int /*error*/) {}
  virtual void OnClose(int /*error*/) {}

 private:
  enum class State { kClosed, kOpen, kConnecting, kConnected, kListening };

  void Adopt(int fd, State state, long events);
  void UpdateNotifiers();
  void ReleaseNotifiers();
  void HandleReadable();
  void HandleWritable();
  void CheckHangup();
  void ReportClose(int error);
  int SetError(int posixError);

  // Runs a notification with the deferred-destruction bookkeeping; the object may
  // be gone afterwards, so callers touch nothing once it returns.
  template <typename Fn>
  void Notify(Fn&& fn);

  int fd_ = -1;
  State state_ = State::kClosed;
  long armed_ = 0;          // kinds the owner asked for and that are not being delivered
  bool wantWrite_ = false;  // a send could not complete: report writability
  bool closeReported_ = false;
  int lastError_ = 0;
  int depth_ = 0;  // notifications of this socket on the stack
  bool destroyPending_ = false;
  std::unique_ptr<QSocketNotifier> readNotifier_;
  std::unique_ptr<QSocketNotifier> writeNotifier_;
  std::unique_ptr<QTimer> hangupTimer_;
};

}  // namespace platform
