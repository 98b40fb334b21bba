// A blocking client of the room server for the integration tests: every wait has
// a timeout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "TestPackets.h"

namespace strongbox::test {

struct WirePacket {
  uint8_t type = 0;
  Bytes body;
  Bytes whole;
};

class TestPeer {
 public:
  TestPeer() = default;
  ~TestPeer() { Close(); }
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  // Connects to 127.0.0.1:port; `receiveBuffer` > 0 shrinks the socket's buffer.
  bool Connect(int port, int receiveBuffer = 0);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The socket, for a test that reads many peers at once.
  int Fd() const { return fd_; }

  bool SendBytes(const Bytes& bytes);
  bool Send(uint8_t type, const Bytes& body) { return SendBytes(Wrap(type, body)); }

  // The next packet, or nothing when none came within the timeout or the
  // connection closed.
  std::optional<WirePacket> Read(int timeoutMs = 5000);

  // Reads until the server closes the connection; false when it stays open for
  // the whole timeout. `data` gets everything that arrived.
  bool ReadUntilClosed(std::string* data, int timeoutMs = 5000);

  // Raw bytes that arrive until nothing more comes for `idleMs`.
  std::string ReadWhileArriving(int idleMs);

  // Logs in to `room` with the account line and consumes the welcome (kept in
  // *welcome) and base-URL packets; the member number, or 0 when the server did
  // not answer as it should.
  uint32_t Join(uint16_t room, const std::string& account = "580", WirePacket* welcome = nullptr);

  // Sends a 'q' to itself and waits for it: everything the server queued for this
  // connection before has then arrived. A viewer who may draw uses a drawing
  // message (code 50) for it.
  bool RoundTrip(uint32_t self, std::vector<WirePacket>* before = nullptr, int timeoutMs = 5000,
                 uint16_t code = 3);

 private:
  bool Fill(size_t size, int timeoutMs);

  int fd_ = -1;
  Bytes buffer_;
  bool closed_ = false;
};

}  // namespace strongbox::test
