// Downloads served from the server's event loop. A connection that asked for a
// stored file is handed over here; its file goes out unframed with non-blocking
// sendfile, as fast as the peer reads it, and the connection is closed at the
// end. No download takes a thread: the kernel copies from the page cache and the
// loop only hands it the next piece when the socket has room.
//
// What a download may hold is bounded (DownloadLimits): its socket buffer, its
// share of a turn of the loop, and how many downloads run at once from one
// address and in all; the others wait their turn in the order they asked.
//
// Downloads get the end of each turn of the loop: a writable download only joins
// a line, which a timer serves after the turn's relays, in order and up to a
// budget of bytes per turn. So a storm of downloads on a busy server delays a
// relay by one budget's worth of sending at most, and every download gets its
// turn in rotation.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "eventloop/EventLoop.h"

namespace strongbox {

class StorageFolder;

struct DownloadLimits {
  // Send buffer asked for each download socket. The system doubles it for its
  // bookkeeping, so a download holds at most 256 KiB of kernel memory (the
  // automatic sizing would let it grow to 4 MiB); 256 KiB in flight still fills
  // a 20 Mbit/s path with 100 ms of round trip.
  int sendBufferBytes = 128 * 1024;
  // Bytes one download hands the kernel per turn of the loop, and all downloads
  // together: what a relay can wait for (about 150 us of sending here).
  size_t bytesPerTurn = 64 * 1024;
  size_t bytesPerLoopTurn = 1024 * 1024;
  // Downloads sending at once from one peer address: a full room (200 members)
  // behind one address, a school's router, all open the teacher's document.
  size_t perAddress = 200;
  // Downloads sending at once in all: 1000 x 256 KiB bounds the socket memory of
  // downloads to 250 MiB.
  size_t total = 1000;
  // A download that sends nothing for longer than this is closed: a peer that
  // stopped reading, or one whose turn did not come.
  uint32_t stallMs = 10000;
  // After the last byte, the peer has this long to read everything and close its
  // end before the server closes the connection.
  uint32_t lingerMs = 500;
};

class DownloadService {
 public:
  explicit DownloadService(eventloop::EventLoop& loop, DownloadLimits limits = {});
  // Closes every download.
  ~DownloadService();
  DownloadService(const DownloadService&) = delete;
  DownloadService& operator=(const DownloadService&) = delete;

  // Takes the connection `socketFd`, which asked for the stored file `name` of
  // `expected` bytes, and owns it from now on: a name that could leave the
  // folder, a missing file or one of another size closes it without data.
  void Start(int socketFd, uint32_t expected, std::string_view name, const StorageFolder& storage);

  // Closes every download at once, waiting or sending.
  void StopAll();

  size_t Sending() const { return sending_; }
  size_t Waiting() const { return waiting_.size(); }
  const DownloadLimits& Limits() const { return limits_; }

 private:
  struct Transfer;
  enum class State { kWaiting, kSending, kLingering };

  void Begin(Transfer& t);
  void Ready(Transfer& t);
  // Serves the line of writable downloads within the turn's budget.
  int64_t SendReady();
  // Sends up to its share and *budget; false when it ended.
  bool Send(Transfer& t, size_t* budget);
  void Linger(Transfer& t);
  void Drain(Transfer& t);
  void Finish(Transfer& t);
  void StartWaiting();
  bool HasTurn(const Transfer& t) const;
  int64_t StallCheck(Transfer& t);

  eventloop::EventLoop& loop_;
  const DownloadLimits limits_;
  std::list<std::unique_ptr<Transfer>> transfers_;
  std::list<Transfer*> waiting_;  // in the order they asked
  std::list<Transfer*> ready_;    // writable, in the order they became so
  eventloop::TimerId sender_ = 0;
  std::unordered_map<std::string, size_t> sendingFrom_;  // by peer address
  size_t sending_ = 0;  // sending or lingering
};

}  // namespace strongbox
