/*
 * Wraps a non-blocking IPv4 TCP socket in an event interface driven by Qt socket notifiers.
 * Callers arm FD_* event bits, and readiness on the descriptor turns into OnAccept, OnReceive,
 * OnSend, OnConnect and OnClose calls. Adopt builds the notifiers and the hangup timer for a
 * descriptor. After every change, UpdateNotifiers derives which of them are enabled from state_,
 * armed_, wantWrite_ and closeReported_. Handlers run inside Notify, which counts nesting in
 * depth_, so a Destroy from within a handler defers the delete until the outermost handler
 * returns.
 */
#include "platform/AsyncSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "platform/Ipv4Address.h"

namespace platform {

namespace {

constexpr int kHangupPollMs = 100;

}  // namespace

AsyncSocket::AsyncSocket() = default;

AsyncSocket::~AsyncSocket() {
  ReleaseNotifiers();
  if (fd_ >= 0) ::close(fd_);
}

int AsyncSocket::SetError(int posixError) {
  lastError_ = SocketErrorCode(posixError);
  return lastError_;
}

bool AsyncSocket::Create(unsigned port, long events, const std::string& address) {
  if (fd_ >= 0) {
    SetError(EISCONN);
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetError(errno);
    return false;
  }
  if (port != 0) {
    // A restarted server may bind again while old connections linger in TIME_WAIT;
    // a port that is actually listening is still refused.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in local{};
  if (!ResolveIPv4(address, port, local)) {
    ::close(fd);
    lastError_ = kSocketHostNotFound;
    return false;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    SetError(errno);
    ::close(fd);
    return false;
  }
  lastError_ = 0;
  // A bound but unconnected socket is kOpen, for which UpdateNotifiers enables nothing until
  // Listen or Connect changes the state.
  Adopt(fd, State::kOpen, events);
  return true;
}

void AsyncSocket::Adopt(int fd, State state, long events) {
  fd_ = fd;
  state_ = state;
  armed_ = events;
  // A socket that arrives connected starts out wanting a write, so its first writable notification
  // delivers OnSend.
  wantWrite_ = state == State::kConnected;
  closeReported_ = false;
  readNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  writeNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
  hangupTimer_ = std::make_unique<QTimer>();
  hangupTimer_->setInterval(kHangupPollMs);
  // The lambdas capture this, so ReleaseNotifiers must run before the object goes away.
  QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, [this] { HandleReadable(); });
  QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, [this] { HandleWritable(); });
  QObject::connect(hangupTimer_.get(), &QTimer::timeout, [this] { CheckHangup(); });
  UpdateNotifiers();
}

bool AsyncSocket::Connect(const std::string& host, unsigned port) {
  if (fd_ < 0) {
    SetError(EBADF);
    return false;
  }
  sockaddr_in remote{};
  if (host.empty() || !ResolveIPv4(host, port, remote)) {
    lastError_ = kSocketHostNotFound;
    return false;
  }
  // Even an immediate connect enables the writes it wants. On would-block the socket stays
  // kConnecting and HandleWritable learns the outcome later, while the call still returns false;
  // callers tell a pending connect from a failed one by the stored error.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
    lastError_ = 0;
    state_ = State::kConnected;
    wantWrite_ = true;
    UpdateNotifiers();
    return true;
  }
  if (SetError(errno) == kWouldBlock) {
    state_ = State::kConnecting;
    UpdateNotifiers();
  }
  return false;
}

bool AsyncSocket::Listen(int backlog) {
  if (fd_ < 0) {
    SetError(EBADF);
    return false;
  }
  if (::listen(fd_, backlog) != 0) {
    SetError(errno);
    return false;
  }
  lastError_ = 0;
  state_ = State::kListening;
  UpdateNotifiers();
  return true;
}

bool AsyncSocket::Accept(AsyncSocket& connected) {
  if (fd_ < 0 || state_ != State::kListening || connected.fd_ >= 0) {
    SetError(EINVAL);
    return false;
  }
  // HandleReadable clears FD_ACCEPT before OnAccept, so Accept arms it again and each pending
  // connection is announced once.
  armed_ |= FD_ACCEPT;
  UpdateNotifiers();
  int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    SetError(errno);
    return false;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  lastError_ = 0;
  // The new socket inherits the listener's armed events.
  connected.Adopt(fd, State::kConnected, armed_);
  return true;
}

int AsyncSocket::Send(const void* data, int length, int flags) {
  if (fd_ < 0) {
    SetError(ENOTCONN);
    return kSocketError;
  }
  if (state_ != State::kConnected) {
    // Nothing can be written before the connection is up; the owner's queue keeps
    // the bytes and the writable notification after connecting resumes them.
    SetError(state_ == State::kConnecting ? EWOULDBLOCK : ENOTCONN);
    return kSocketError;
  }
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal.
  ssize_t n = ::send(fd_, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
  if (n < 0) {
    if (SetError(errno) == kWouldBlock) {
      wantWrite_ = true;
      UpdateNotifiers();
    }
    return kSocketError;
  }
  lastError_ = 0;
  // A short write arms the write notifier so that OnSend asks for the rest. For example, 1000
  // bytes offered and 600 taken returns 600.
  if (n < length) {
    wantWrite_ = true;
    UpdateNotifiers();
  }
  return static_cast<int>(n);
}

int AsyncSocket::Receive(void* buffer, int length, int flags) {
  if (fd_ < 0) {
    SetError(ENOTCONN);
    return kSocketError;
  }
  // Never blocks. A return of 0 is the peer's orderly shutdown, as recv reports it.
  ssize_t n = ::recv(fd_, buffer, static_cast<size_t>(length), flags | MSG_DONTWAIT);
  if (n < 0) {
    SetError(errno);
    return kSocketError;
  }
  lastError_ = 0;
  return static_cast<int>(n);
}

bool AsyncSocket::AsyncSelect(long events) {
  if (fd_ < 0) {
    SetError(ENOTSOCK);
    return false;
  }
  // Replaces the whole event mask, which also arms again any bits that earlier notifications
  // cleared.
  armed_ = events;
  UpdateNotifiers();
  return true;
}

void AsyncSocket::Close() {
  ReleaseNotifiers();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  state_ = State::kClosed;
  armed_ = 0;
  wantWrite_ = false;
}

int AsyncSocket::Detach() {
  ReleaseNotifiers();
  // The descriptor is handed over unclosed, and the caller owns it from here.
  int fd = fd_;
  fd_ = -1;
  state_ = State::kClosed;
  armed_ = 0;
  return fd;
}

unsigned AsyncSocket::LocalPort() const {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

std::string AsyncSocket::PeerAddress() const {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return text;
}

void AsyncSocket::Destroy(AsyncSocket* socket) {
  if (!socket) return;
  // Inside a handler the socket closes at once, but Notify deletes it only when the outermost
  // handler returns, so code still on the stack keeps a live object.
  if (socket->depth_ > 0) {
    socket->destroyPending_ = true;
    socket->Close();
  } else {
    delete socket;
  }
}

void AsyncSocket::ReleaseNotifiers() {
  // Qt allows a notifier to be deleted from inside its own activation.
  if (readNotifier_) readNotifier_->setEnabled(false);
  if (writeNotifier_) writeNotifier_->setEnabled(false);
  readNotifier_.reset();
  writeNotifier_.reset();
  hangupTimer_.reset();
}

void AsyncSocket::UpdateNotifiers() {
  if (fd_ < 0 || !readNotifier_) return;
  bool read = false, write = false, hangup = false;
  switch (state_) {
    case State::kListening:
      read = armed_ & FD_ACCEPT;
      break;
    case State::kConnecting:
      write = true;
      break;
    case State::kConnected:
      if (!closeReported_) {
        read = armed_ & FD_READ;
        // With FD_CLOSE armed but not FD_READ, no read notification would show the end of the
        // stream, so the hangup timer polls for it.
        hangup = !read && (armed_ & FD_CLOSE);
      }
      // A writable socket would notify continuously, so writing is watched only while a send has
      // left bytes behind.
      write = wantWrite_ && (armed_ & FD_WRITE);
      break;
    case State::kOpen:
    case State::kClosed:
      break;
  }
  readNotifier_->setEnabled(read);
  writeNotifier_->setEnabled(write);
  // Reading is disarmed for the length of every read notification; the slow poll
  // is only worth starting when it stays disarmed after the handler returned.
  if (hangup && depth_ == 0 && !hangupTimer_->isActive()) hangupTimer_->start();
  if (!hangup && hangupTimer_->isActive()) hangupTimer_->stop();
}

template <typename Fn>
void AsyncSocket::Notify(Fn&& fn) {
  ++depth_;
  fn();
  --depth_;
  if (depth_ > 0) return;
  // After delete this, nothing of the object is touched again.
  if (destroyPending_) delete this;
  else UpdateNotifiers();
}

void AsyncSocket::HandleReadable() {
  if (fd_ < 0) return;
  if (state_ == State::kListening) {
    if (!(armed_ & FD_ACCEPT)) return;
    armed_ &= ~FD_ACCEPT;
    UpdateNotifiers();
    Notify([this] { OnAccept(0); });
    return;
  }
  if (state_ != State::kConnected) return;
  int available = 0;
  // Waiting bytes mean data. No bytes mean the readable event was an end of stream or an error,
  // which the peek below tells apart.
  if (::ioctl(fd_, FIONREAD, &available) == 0 && available > 0) {
    // Data is waiting but reading is not armed, so the read notifier is switched off rather than
    // firing again for the same bytes.
    if (!(armed_ & FD_READ)) {
      UpdateNotifiers();
      return;
    }
    armed_ &= ~FD_READ;
    UpdateNotifiers();
    Notify([this] { OnReceive(0); });
    return;
  }
  char probe;
  ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  // A zero-byte peek is an orderly close. Errors other than would-block or an interrupted call
  // close the socket with their code.
  if (n == 0) ReportClose(0);
  else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    ReportClose(SocketErrorCode(errno));
}

void AsyncSocket::HandleWritable() {
  if (fd_ < 0) return;
  if (state_ == State::kConnecting) {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    const int code = SocketErrorCode(error);
    lastError_ = code;
    if (code == 0) {
      state_ = State::kConnected;
      wantWrite_ = true;  // queued bytes can go now
      int one = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    } else {
      state_ = State::kOpen;
    }
    const bool deliver = armed_ & FD_CONNECT;
    armed_ &= ~FD_CONNECT;
    UpdateNotifiers();
    if (deliver) Notify([this, code] { OnConnect(code); });
    return;
  }
  if (state_ != State::kConnected || !wantWrite_) return;
  // wantWrite_ is cleared before OnSend, and a later short or blocked Send sets it again.
  wantWrite_ = false;
  UpdateNotifiers();
  if (armed_ & FD_WRITE) Notify([this] { OnSend(0); });
}

void AsyncSocket::CheckHangup() {
  if (fd_ < 0 || state_ != State::kConnected || closeReported_) return;
  pollfd p{fd_, POLLRDHUP, 0};
  // With a zero timeout, each timer tick only samples the socket and never waits.
  if (::poll(&p, 1, 0) <= 0) return;
  if (p.revents & POLLERR) {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    // An error with no stored code is reported as a connection reset.
    ReportClose(SocketErrorCode(error ? error : ECONNRESET));
  } else if (p.revents & (POLLRDHUP | POLLHUP)) {
    ReportClose(0);
  }
}

void AsyncSocket::ReportClose(int error) {
  // Only the first close is reported. closeReported_ also keeps UpdateNotifiers from enabling
  // reads or the hangup poll again.
  if (closeReported_) return;
  closeReported_ = true;
  UpdateNotifiers();
  if (armed_ & FD_CLOSE) {
    armed_ &= ~FD_CLOSE;
    Notify([this, error] { OnClose(error); });
  }
}

}  // namespace platform
