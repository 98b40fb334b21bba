/*
 * A blocking TCP client for the integration tests that keeps every received byte in one buffer.
 * Fill pulls data with poll and recv until the buffer holds a wanted size, the deadline passes or
 * the peer closes; Read, ReadUntilClosed and ReadWhileArriving then carve framed packets or raw
 * text out of that buffer. Join and RoundTrip build on Read to consume a login's answers and to
 * wait until everything queued ahead of a self-addressed marker has arrived. Once closed_ is set,
 * Fill reads no more, but buffered bytes can still be taken.
 */
#include "TestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "coding/LittleEndian.h"

namespace strongbox::test {

namespace {
// The steady clock keeps deadlines from jumping when the wall clock is changed.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Any earlier socket is closed first; the receive buffer is set before connecting, and TCP_NODELAY
// sends each small packet at once.
bool TestPeer::Connect(int port, int receiveBuffer) {
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Close();
    return false;
  }
  // Reset only after a successful connect, so bytes or a close from an earlier connection are not
  // taken for this one's.
  closed_ = false;
  buffer_.clear();
  return true;
}

void TestPeer::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TestPeer::SendBytes(const Bytes& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // send may write only part of the data; the loop resumes at `at`. MSG_NOSIGNAL turns a write
    // to a closed peer into an error instead of SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// True only when the buffer holds at least `size` bytes; anything past `size` stays buffered for
// later reads.
bool TestPeer::Fill(size_t size, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (buffer_.size() < size && !closed_ && fd_ >= 0) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A poll timeout or error just loops; the deadline check on the next pass ends the wait, so it
    // never exceeds timeoutMs.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    uint8_t chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero (orderly close) or an error marks the connection closed, and later calls return at once
    // with what is buffered.
    if (n <= 0) {
      closed_ = true;
      break;
    }
    buffer_.insert(buffer_.end(), chunk, chunk + n);
  }
  return buffer_.size() >= size;
}

// Header and body share one deadline: with 5000 ms and a header after 1200 ms, the body gets about
// 3800 ms. A body already buffered is returned even with no time left.
std::optional<WirePacket> TestPeer::Read(int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  if (!Fill(4, timeoutMs)) return std::nullopt;
  // Payload length comes from the 4-byte header; byte 1 of the header is the type. On failure the
  // partial packet stays buffered.
  const size_t total = 4 + protocol::PacketPayloadLength(buffer_.data());
  if (!Fill(total, static_cast<int>(std::max<int64_t>(0, deadline - NowMs())))) return std::nullopt;
  WirePacket packet;
  packet.type = buffer_[1];
  packet.whole.assign(buffer_.begin(), buffer_.begin() + static_cast<long>(total));
  packet.body.assign(packet.whole.begin() + 4, packet.whole.end());
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(total));
  return packet;
}

bool TestPeer::ReadUntilClosed(std::string* data, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (!closed_ && NowMs() < deadline) Fill(buffer_.size() + 1, static_cast<int>(deadline - NowMs()));
  if (data) data->assign(buffer_.begin(), buffer_.end());
  buffer_.clear();
  return closed_;
}

std::string TestPeer::ReadWhileArriving(int idleMs) {
  // Ends after idleMs without new bytes or on a close, since Fill then cannot grow the buffer.
  while (Fill(buffer_.size() + 1, idleMs)) {
  }
  std::string data(buffer_.begin(), buffer_.end());
  buffer_.clear();
  return data;
}

uint32_t TestPeer::Join(uint16_t room, const std::string& account, WirePacket* kept) {
  if (!Send(0x64, JoinBody(room, account))) return 0;
  auto welcome = Read();
  // The login must answer with exactly a type-0x6A packet with a 52-byte body and then that fixed
  // five-byte packet; the member number is the first four body bytes, little-endian.
  if (!welcome || welcome->type != 0x6A || welcome->body.size() != 52) return 0;
  if (kept) *kept = *welcome;
  auto baseUrl = Read();
  if (!baseUrl || baseUrl->whole != Bytes({0x1C, 0xA0, 1, 0, 0})) return 0;
  return coding::DecodeU32(welcome->body.data());
}

bool TestPeer::RoundTrip(uint32_t self, std::vector<WirePacket>* before, int timeoutMs, uint16_t code) {
  // The marker uses 0xFFFF for view and owner and the caller's action code; the server is expected
  // to echo it byte for byte. Packets before it are collected in arrival order; a read timeout
  // returns false.
  const Bytes marker = Wrap(0x71, Body().U16(static_cast<uint16_t>(self)).Raw(ActionBody(code, 0xFFFF, 0xFFFF)));
  if (!SendBytes(marker)) return false;
  for (;;) {
    auto packet = Read(timeoutMs);
    if (!packet) return false;
    if (packet->whole == marker) return true;
    if (before) before->push_back(*packet);
  }
}

}  // namespace strongbox::test
