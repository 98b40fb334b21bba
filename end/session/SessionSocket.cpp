/*
 * Runs a buffered non-blocking TCP client. Incoming bytes build up in receive_ until a whole
 * packet (header, then the payload length it states) is there, and that packet then goes to the
 * owner. Outgoing packets are appended to send_ at pending_, and WriteStep writes from offset
 * sent_ until the queue is empty. A file upload sits on the send queue: StartFile queues the
 * header packet, and each time the queue drains, QueueFilePieces appends the next data packets and
 * finally the end packet. Reset clears the file, both offsets and the partial packet between
 * connections.
 */
#include "session/SessionSocket.h"

#include <cstring>

#include "platform/System.h"
#include "platform/Trace.h"
#include "protocol/Packet.h"
#include "protocol/Session.h"

namespace session {

using protocol::kPacketHeaderSize;

SessionSocket::SessionSocket()
    : receive_(new uint8_t[kReceiveBufferSize]), send_(new uint8_t[kSendBufferSize]) {}

SessionSocket::~SessionSocket() = default;

int SessionSocket::SendPacket(const void* data, int length) {
  if (!Fits(length)) return -1;
  std::memcpy(send_.get() + pending_, data, static_cast<size_t>(length));
  pending_ += length;
  // The write starts at once; whatever the socket does not take stays queued for the next writable
  // notification.
  WriteStep();
  return 0;
}

int SessionSocket::SendPacket(uint8_t type, const void* payload, int length) {
  // The payload length must fit the header's 16-bit field, and header and payload are queued
  // together or not at all.
  if (length < 0 || length > 0xFFFF || !Fits(static_cast<int>(kPacketHeaderSize) + length))
    return -1;
  uint8_t* at = send_.get() + pending_;
  protocol::EncodePacketHeader(at, type, static_cast<uint16_t>(length));
  // A null payload is allowed only with length 0, as for the end packet.
  if (length > 0) std::memcpy(at + kPacketHeaderSize, payload, static_cast<size_t>(length));
  pending_ += static_cast<int>(kPacketHeaderSize) + length;
  WriteStep();
  return 0;
}

long SessionSocket::StartFile(const std::string& path, uint32_t ownerId, uint32_t viewNumber) {
  if (file_) return 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return 0;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return 0;
  // The position at the end of the file is its size; an empty file and one over 32 bits are both
  // refused.
  const long size = std::ftell(file.get());
  // The header carries the size in 32 bits.
  if (size <= 0 || static_cast<unsigned long>(size) > 0xFFFFFFFFul) return 0;

  const protocol::FileHeader header{ownerId, viewNumber, static_cast<uint32_t>(size),
                                    platform::FileNameOf(path)};
  const size_t payloadLength = protocol::FileHeaderSize(header);
  const int packetLength = static_cast<int>(kPacketHeaderSize + payloadLength);
  // Every check passes before anything is queued, so a refusal leaves the queue untouched.
  if (payloadLength > protocol::kMaxPayload || !Fits(packetLength)) return 0;
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return 0;

  uint8_t* at = send_.get() + pending_;
  protocol::EncodePacketHeader(at, protocol::kFileHeader, static_cast<uint16_t>(payloadLength));
  protocol::EncodeFileHeader(at + kPacketHeaderSize, header);

  // The file is kept only on success; on any earlier return the unique_ptr closes it.
  file_ = std::move(file);
  std::setvbuf(file_.get(), nullptr, _IOFBF, kFileReadBuffer);
  pending_ += packetLength;
  WriteStep();
  return size;
}

void SessionSocket::Reset() {
  // FileCloser closes a streaming file; any progress of the upload is lost.
  file_.reset();
  received_ = 0;
  pending_ = 0;
  sent_ = 0;
}

void SessionSocket::OnReceive(int) {
  if (!owner_) return;
  uint8_t* buffer = receive_.get();
  for (;;) {
    if (received_ < static_cast<int>(kPacketHeaderSize)) {
      // Only the missing header bytes are requested, so a read never takes bytes of the next
      // packet.
      int n = Receive(buffer + received_, static_cast<int>(kPacketHeaderSize) - received_);
      if (n > 0) received_ += n;
    }
    // With the header still incomplete, received_ keeps the partial bytes for the next
    // notification.
    if (received_ < static_cast<int>(kPacketHeaderSize)) break;

    const int payloadLength = protocol::PacketPayloadLength(buffer);
    const int packetLength = payloadLength + static_cast<int>(kPacketHeaderSize);
    if (packetLength > kReceiveBufferSize) {
      // Reception stops here; the connection stays open.
      platform::Trace("包太大：%d\n", payloadLength);
      return;
    }
    // With a 4-byte header and a payload of 10, the packet is 14 bytes and 10 remain to read after
    // the header.
    const int remaining = packetLength - received_;
    if (remaining > 0) {
      int n = Receive(buffer + received_, remaining);
      if (n > 0) received_ += n;
    }
    if (received_ != packetLength) break;

    // When the owner returns zero, received_ is not reset and reading is not re-armed.
    if (!owner_->OnPacket(this, buffer, received_)) return;
    received_ = 0;
  }
  // Notifications are re-armed only while the socket is still valid.
  if (IsValid()) AsyncSelect(FD_ALL_EVENTS);
}

void SessionSocket::OnSend(int) { WriteStep(); }

void SessionSocket::WriteStep() {
  while (pending_ > 0) {
    const int written = Send(send_.get() + sent_, pending_ - sent_);
    // On a failed or blocked send, sent_ and pending_ stay unchanged, so the next call resumes
    // where this one stopped.
    if (written <= 0) return;  // the next writable notification resumes
    sent_ += written;
    // After a partial write, sent_ records the offset and notifications are re-armed for the rest.
    if (sent_ < pending_) {
      AsyncSelect(FD_ALL_EVENTS);
      return;
    }
    // With the whole queue written, both offsets return to the start of the buffer.
    sent_ = 0;
    pending_ = 0;
    if (!file_) break;
    // False means the end packet has been queued through SendPacket, which already ran its own
    // WriteStep.
    if (!QueueFilePieces()) return;
  }
}

bool SessionSocket::QueueFilePieces() {
  // The queue is empty: refill it with the next pieces of the file, one data packet
  // each, several per write so that a fast peer is not woken for every piece.
  for (int piece = 0; piece < kFilePacketsPerWrite; ++piece) {
    // The progress reported is the file position before each read.
    if (owner_) owner_->OnFileProgress(this, std::ftell(file_.get()));
    uint8_t* at = send_.get() + pending_;
    // Data is read straight into the queue, after room for its header.
    const size_t n = std::fread(at + kPacketHeaderSize, 1, kFileChunk, file_.get());
    if (n == 0) {
      // For a file of 10000 bytes, one refill queues 4096, 4096 and 1808 bytes; the next drained
      // refill reads 0 with an empty queue and sends the end packet.
      if (pending_ > 0) return true;  // what is queued goes first; the next refill ends the file
      file_.reset();
      SendPacket(protocol::kFileEnd, nullptr, 0);
      if (owner_) owner_->OnFileSent(this);
      return false;
    }
    platform::Trace("filedata:%d\n", static_cast<int>(n));
    // n is at most 4096, so it fits the 16-bit length.
    protocol::EncodePacketHeader(at, protocol::kFileData, static_cast<uint16_t>(n));
    pending_ += static_cast<int>(n + kPacketHeaderSize);
    if (n < static_cast<size_t>(kFileChunk)) break;  // the file's last piece
  }
  return true;
}

void SessionSocket::OnConnect(int error) {
  if (owner_) owner_->OnClientConnected(this, error);
}

void SessionSocket::OnClose(int) {
  if (owner_) owner_->OnClientClosed(this);
}

}  // namespace session
