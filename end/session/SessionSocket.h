// TCP client of the classroom protocol. Reassembles incoming packets in place and
// hands each complete one to its owner; queues outgoing packets and writes them as
// the socket accepts them; streams a file as data packets for an upload.
//
// Packets are those of protocol/Packet.h: at most kMaxPacket bytes arrive per
// packet; the send queue holds kSendQueueCapacity bytes and refuses a packet that
// does not fit whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/AsyncSocket.h"
#include "protocol/Packet.h"

namespace session {

class SessionSocket;

// What the owner of a client is told. Runs on the client's thread.
class SessionSocketOwner {
 public:
  // A complete packet (header included). Non-zero to go on reading, zero to stop:
  // the packet then stays unconsumed and reading is not re-armed (the owner has
  // closed the socket).
  virtual int OnPacket(SessionSocket* client, uint8_t* packet, int length) = 0;
  virtual void OnClientConnected(SessionSocket* client, int error) = 0;
  virtual void OnClientClosed(SessionSocket* client) = 0;
  virtual void OnFileProgress(SessionSocket* client, long bytesRead) = 0;
  virtual void OnFileSent(SessionSocket* client) = 0;

 protected:
  ~SessionSocketOwner() = default;
};

class SessionSocket : public platform::AsyncSocket {
 public:
  static constexpr int kReceiveBufferSize = static_cast<int>(protocol::kMaxPacket);
  static constexpr int kSendBufferSize = static_cast<int>(protocol::kSendQueueCapacity);
  static constexpr int kFileChunk = 4096;
  // Data packets queued per write while a file streams (8 × 4100 bytes leave room
  // in the queue for the packets of others).
  static constexpr int kFilePacketsPerWrite = 8;
  static constexpr size_t kFileReadBuffer = 64 * 1024;
  static_assert(kFilePacketsPerWrite * (kFileChunk + 4) < kSendBufferSize);

  SessionSocket();
  ~SessionSocket() override;

  void SetOwner(SessionSocketOwner* owner) { owner_ = owner; }
  SessionSocketOwner* Owner() const { return owner_; }

  // Queues a complete packet (header included) and writes what the socket takes.
  // 0, or -1 when length <= 0 or it does not fit into the free part of the queue.
  int SendPacket(const void* data, int length);

  // Queues header and payload together, or neither when both do not fit.
  int SendPacket(uint8_t type, const void* payload, int length);

  // Starts streaming the file at `path`: queues the file-header packet; data and
  // end packets follow as the queue drains. The file size, or 0 when nothing was
  // started (a file is already streaming, it cannot be opened, it is empty or too
  // large for the header, or the header does not fit into the queue).
  long StartFile(const std::string& path, uint32_t ownerId, uint32_t viewNumber);

  // Forgets the file, any half-received packet and every queued byte. Call after
  // closing and before reconnecting.
  void Reset();

  bool IsStreamingFile() const { return file_ != nullptr; }
  int QueuedBytes() const { return pending_; }

  // Upload bookkeeping kept for the owner (transfer connections).
  const std::string& FilePath() const { return filePath_; }
  void SetFilePath(const std::string& path) { filePath_ = path; }
  int ViewNumber() const { return viewNumber_; }
  void SetViewNumber(int viewNumber) { viewNumber_ = viewNumber; }

 protected:
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnConnect(int error) override;
  void OnClose(int error) override;

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  void WriteStep();
  // Queues the file's next data packets; false once the end packet went out.
  bool QueueFilePieces();
  bool Fits(int length) const { return length > 0 && pending_ + length <= kSendBufferSize; }

  SessionSocketOwner* owner_ = nullptr;
  std::string filePath_;
  int viewNumber_ = 0;
  std::unique_ptr<uint8_t[]> receive_;
  int received_ = 0;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::unique_ptr<uint8_t[]> send_;
  int pending_ = 0;
  int sent_ = 0;
};

}  // namespace session
