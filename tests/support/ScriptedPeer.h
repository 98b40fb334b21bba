// The far end of a TCP connection, scripted by a test: a listening socket on
// 127.0.0.1 and the one connection it accepts. Every wait processes Qt events, so
// the code under test (on the same thread) keeps running meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Packet {
  uint8_t marker = 0;
  uint8_t type = 0;
  std::vector<uint8_t> payload;
};

class ScriptedPeer {
 public:
  ScriptedPeer();  // listens on an ephemeral port
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  unsigned Port() const { return port_; }

  // Waits for the next connection (closing any earlier one).
  bool Accept(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool IsConnected() const { return conn_ >= 0; }

  // Writes all bytes (the connection is blocking for writes).
  bool Write(const std::vector<uint8_t>& bytes);
  bool WritePacket(uint8_t type, const std::vector<uint8_t>& payload);

  // Reads exactly n bytes, or nothing on timeout or close.
  std::optional<std::vector<uint8_t>> Read(size_t n,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::optional<Packet> ReadPacket(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // True when the other side has closed (end of stream) within the timeout; data
  // that arrives first is discarded.
  bool WaitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Closes the accepted connection (the listener stays).
  void CloseConnection();

 private:
  int listen_ = -1;
  int conn_ = -1;
  unsigned port_ = 0;
};

std::vector<uint8_t> MakePacket(uint8_t type, const std::vector<uint8_t>& payload);

// Payload of a 44-byte login reply ('j') with the user id and the reason code.
std::vector<uint8_t> LoginReplyPayload(uint32_t userId, uint16_t reason = 0);

}  // namespace testing_support
