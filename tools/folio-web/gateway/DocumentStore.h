// DocumentStore: the files of announced documents, fetched once for all the
// rooms and browsers of the gateway. A fetch runs the window's download
// (transfer::RunDownload, its bounds included) on a thread of its own; at most
// kParallel run at once, the others wait their turn. A fetch of a file that is
// here already, or on its way, starts nothing new.
//
// The files live in a private folder of the gateway and go when the last room
// that shows them lets go (WebDocument deletes its file). Finished fetches are
// handed over on the owner's thread (TakeFinished), which `wake` is called to
// tell from the fetching thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gateway/WebDocument.h"
#include "transfer/Download.h"

namespace gateway {

class DocumentStore {
 public:
  static constexpr size_t kParallel = 4;

  struct Finished {
    std::string url;
    std::shared_ptr<WebDocument> document;  // null when the fetch failed
    std::string error;
  };

  // `folder`: where the files go (exists, private). `maxBytes`: the most that all
  // kept and fetched files may announce together.
  DocumentStore(std::string folder, transfer::DownloadLimits limits, uint64_t maxBytes, std::function<void()> wake);
  // Stops the fetches (they end as failed) and waits for their threads.
  ~DocumentStore();
  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  // Fetches `url`, announced with `size` bytes (0: not announced).
  void Fetch(const std::string& url, uint64_t size);
  // The fetches that ended since the last call, in the order they ended.
  std::vector<Finished> TakeFinished();
  // The document with this id while anybody shows it.
  std::shared_ptr<WebDocument> ById(const std::string& id);
  // How many downloads were started.
  size_t DownloadsStarted() const { return started_.load(); }

 private:
  struct Job {
    std::string url;
    uint64_t size = 0;
  };
  void StartWaiting();  // REQUIRES: mutex_ held
  void Run(Job job, std::string path);
  void Forget();  // REQUIRES: mutex_ held: drops documents nobody shows

  std::string folder_;
  transfer::DownloadLimits limits_;
  uint64_t maxBytes_;
  std::function<void()> wake_;
  std::atomic<bool> cancel_{false};
  std::atomic<size_t> started_{0};

  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<WebDocument>> byUrl_;
  std::map<std::string, std::weak_ptr<WebDocument>> byId_;
  std::map<std::string, uint64_t> bytesOf_;  // announced size of every kept or fetched url
  std::set<std::string> fetching_;
  std::vector<Job> waiting_;
  std::vector<Finished> finished_;
  std::condition_variable idle_;  // running_ fell
  size_t running_ = 0;
  unsigned nextFile_ = 1;
};

}  // namespace gateway
