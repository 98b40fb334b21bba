// Downloads: a connection that asked for a stored file is handed to a thread of
// its own, which sends the file's bytes unframed and closes the connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace strongbox {

class StorageFolder;

enum class DownloadOpen {
  kNotPlain,      // the name could reach outside the storage folder: close at once
  kMissing,       // no such regular file (a link is none): close without data
  kSizeMismatch,  // the file is not as long as asked: close without data
  kReady,         // *fileFd is open at the file's start
};

// Opens the stored file `name` for a download of `expected` bytes.
DownloadOpen OpenDownloadFile(const StorageFolder& storage, std::string_view name, uint32_t expected,
                              int* fileFd);

// The whole download on the calling thread: checks and opens the file, sends it
// while `running` is 1, and closes the socket. Owns `socketFd`.
void RunDownload(int socketFd, uint32_t expected, const std::string& name, const StorageFolder& storage,
                 const std::atomic<int>& running);

// The download threads of one server. Start and JoinAll run on the server's
// thread; a thread touches only its own socket, its file and the running flag.
class DownloadThreads {
 public:
  explicit DownloadThreads(const std::atomic<int>& running) : running_(running) {}
  ~DownloadThreads() { JoinAll(); }
  DownloadThreads(const DownloadThreads&) = delete;
  DownloadThreads& operator=(const DownloadThreads&) = delete;

  // Starts a thread for the download; when none can be started the socket is
  // closed.
  void Start(int socketFd, uint32_t expected, std::string name, std::shared_ptr<const StorageFolder> storage);

  // Waits for every thread. Threads stop within about 100 ms once the running
  // flag is 0.
  void JoinAll();

  size_t Running();

 private:
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void Reap();

  const std::atomic<int>& running_;
  std::list<Job> jobs_;
};

}  // namespace strongbox
