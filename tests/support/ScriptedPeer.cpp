/*
 * Plays the server side of the packet protocol for a client under test that runs on the same
 * thread. The constructor listens on a system-chosen loopback port, Accept takes one connection,
 * and the read and write calls script the exchange. Every wait goes through WaitUntil, so Qt
 * events are processed between polls and the client keeps connecting, sending and reading. Packets
 * are a 4-byte header (marker, type, 16-bit payload length) followed by the payload.
 */
#include "ScriptedPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "TestSupport.h"
#include "coding/LittleEndian.h"
#include "protocol/Packet.h"

namespace testing_support {

namespace {

// Waits until fd is readable, processing Qt events in between.
bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
  // The zero poll timeout only checks readiness; the waiting itself, with event processing, is
  // done by WaitUntil.
  return WaitUntil(
      [fd] {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
      },
      timeout);
}

}  // namespace

std::vector<uint8_t> MakePacket(uint8_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> bytes(4 + payload.size());
  protocol::EncodePacketHeader(bytes.data(), type, static_cast<uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
  return bytes;
}

std::vector<uint8_t> LoginReplyPayload(uint32_t userId, uint16_t reason) {
  std::vector<uint8_t> payload(44, 0);
  coding::EncodeU32(payload.data(), userId);
  // The user id fills bytes 0 to 3 and the reason bytes 42 and 43; bytes 4 to 41 stay zero.
  coding::EncodeU16(payload.data() + 42, reason);
  return payload;
}

ScriptedPeer::ScriptedPeer() {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address has port 0, so bind picks a free port; any failure here throws instead of
  // leaving a half-made peer.
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_, 8) != 0)
    throw std::runtime_error("scripted peer cannot listen");
  socklen_t size = sizeof address;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
}

ScriptedPeer::~ScriptedPeer() {
  CloseConnection();
  if (listen_ >= 0) ::close(listen_);
}

bool ScriptedPeer::Accept(std::chrono::milliseconds timeout) {
  CloseConnection();
  if (!WaitReadable(listen_, timeout)) return false;
  conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn_ < 0) return false;
  int one = 1;
  ::setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

bool ScriptedPeer::Write(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into a false result rather than a SIGPIPE.
    ssize_t n = ::send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ScriptedPeer::WritePacket(uint8_t type, const std::vector<uint8_t>& payload) {
  return Write(MakePacket(type, payload));
}

std::optional<std::vector<uint8_t>> ScriptedPeer::Read(size_t n, std::chrono::milliseconds timeout) {
  std::vector<uint8_t> bytes(n);
  size_t done = 0;
  // One deadline covers every chunk, so a slow trickle of bytes cannot stretch the wait past the
  // timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (done < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(conn_, left)) return std::nullopt;
    // MSG_DONTWAIT keeps the thread from blocking; a spurious readiness ends in EAGAIN, which
    // loops back to wait again.
    ssize_t got = ::recv(conn_, bytes.data() + done, n - done, MSG_DONTWAIT);
    if (got == 0) return std::nullopt;
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::nullopt;
    }
    done += static_cast<size_t>(got);
  }
  return bytes;
}

std::optional<Packet> ScriptedPeer::ReadPacket(std::chrono::milliseconds timeout) {
  auto header = Read(4, timeout);
  if (!header) return std::nullopt;
  Packet packet;
  packet.marker = (*header)[0];
  packet.type = (*header)[1];
  const uint16_t length = coding::DecodeU16(header->data() + 2);
  if (length > 0) {
    // Each Read gets the full timeout, so a packet may take up to twice the timeout in all; a zero
    // length skips the second read and leaves the payload empty.
    auto payload = Read(length, timeout);
    if (!payload) return std::nullopt;
    packet.payload = std::move(*payload);
  }
  return packet;
}

bool ScriptedPeer::WaitForClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  uint8_t scratch[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(conn_, left)) return false;
    ssize_t got = ::recv(conn_, scratch, sizeof scratch, MSG_DONTWAIT);
    if (got == 0) return true;
    // Errors other than EAGAIN and EINTR, such as a reset, also count as the other side having
    // closed; any data received meanwhile is thrown away.
    if (got < 0 && errno != EAGAIN && errno != EINTR) return true;
  }
}

void ScriptedPeer::CloseConnection() {
  if (conn_ >= 0) ::close(conn_);
  // Resetting to -1 makes a second call harmless and makes IsConnected false.
  conn_ = -1;
}

}  // namespace testing_support
