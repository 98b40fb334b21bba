/*
 * Fetch runs on the owner's thread and ends in one of three ways: it answers at once with a
 * document that is still alive, it refuses because the announced bytes would pass the budget, or
 * it queues a job. StartWaiting starts a detached thread for each queued job, up to kParallel at
 * once. Each thread downloads the file and opens it, then records the result under the lock, calls
 * wake and starts the next waiting job. The owner collects every outcome with TakeFinished. All
 * maps and counters are guarded by mutex_, except cancel_ and started_, which are atomics.
 */
#include "gateway/DocumentStore.h"

#include <unistd.h>

#include <thread>

#include "platform/Trace.h"

namespace gateway {
namespace {

// The window's download reports steps and progress to its view; here nobody
// watches.
class QuietReport : public transfer::DownloadReport {
 public:
  void Status(const char*) override {}
  void Progress(uint32_t, uint32_t) override {}
};

}  // namespace

DocumentStore::DocumentStore(std::string folder, transfer::DownloadLimits limits, uint64_t maxBytes,
                             std::function<void()> wake)
    : folder_(std::move(folder)), limits_(limits), maxBytes_(maxBytes), wake_(std::move(wake)) {}

DocumentStore::~DocumentStore() {
  // cancel_ is set before the lock is taken, so running downloads (which were given &cancel_)
  // stop, and StartWaiting launches nothing more; the wait is needed because the detached threads
  // capture this.
  cancel_ = true;
  std::unique_lock lock(mutex_);
  waiting_.clear();
  idle_.wait(lock, [this] { return running_ == 0; });
  // Whatever finished and was never taken lets go of its file here.
  finished_.clear();
}

void DocumentStore::Forget() {
  for (auto it = byUrl_.begin(); it != byUrl_.end();) {
    // A url that is still fetching keeps the byte reservation Fetch made for it, even if an older
    // document under that url has expired.
    if (it->second.expired() && !fetching_.count(it->first)) {
      bytesOf_.erase(it->first);
      it = byUrl_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = byId_.begin(); it != byId_.end();) it = it->second.expired() ? byId_.erase(it) : std::next(it);
}

void DocumentStore::Fetch(const std::string& url, uint64_t size) {
  std::lock_guard lock(mutex_);
  Forget();
  if (fetching_.count(url)) return;  // its end reaches every room that waits for it
  if (auto it = byUrl_.find(url); it != byUrl_.end()) {
    if (std::shared_ptr<WebDocument> here = it->second.lock()) {
      // A document that is already here is reported through finished_ like a completed fetch, so
      // the owner handles both cases the same way.
      finished_.push_back(Finished{url, std::move(here), {}});
      if (wake_) wake_();
      return;
    }
  }
  uint64_t kept = 0;
  for (const auto& [other, bytes] : bytesOf_) kept += bytes;
  // An unannounced size reserves the download ceiling. For example, with maxBytes 4 GiB, 3.5 GiB
  // already kept and a ceiling of 1 GiB, 3.5 + 1 > 4, so the fetch is refused.
  const uint64_t needs = size != 0 ? size : limits_.ceiling;
  if (kept + needs > maxBytes_) {
    finished_.push_back(Finished{url, nullptr, "the gateway keeps as many documents as it may"});
    if (wake_) wake_();
    return;
  }
  // The reservation is taken before the download; it is released at failure, or by Forget once
  // nobody holds the document.
  bytesOf_[url] = needs;
  fetching_.insert(url);
  waiting_.push_back(Job{url, size});
  StartWaiting();
}

void DocumentStore::StartWaiting() {
  while (running_ < kParallel && !waiting_.empty() && !cancel_) {
    Job job = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    // The counter is read under the lock, so each job of this store gets a distinct name:
    // doc1.pgx, doc2.pgx, and so on.
    const std::string path = folder_ + "/doc" + std::to_string(nextFile_++) + ".pgx";
    ++running_;
    started_++;
    // The thread touches the store only under its lock and leaves it last.
    std::thread([this, job = std::move(job), path] { Run(job, path); }).detach();
  }
}

void DocumentStore::Run(Job job, std::string path) {
  QuietReport report;
  transfer::DownloadLimits limits = limits_;
  // This copy of the limits is per job; announcedBytes is 0 when the size was not announced.
  limits.announcedBytes = job.size;
  std::string target = transfer::DownloadTarget(path, job.url);
  const uint64_t received = transfer::RunDownload(job.url, &target, report, limits, &cancel_);
  Finished finished{job.url, nullptr, {}};
  // Either zero bytes received or an empty target counts as a failed fetch.
  if (received == 0 || target.empty()) {
    finished.error = "the document could not be fetched";
    platform::Trace("web: fetch failed\n");
  } else {
    // A downloaded file that does not open as a document is unlinked here, so it does not stay in
    // the folder.
    std::unique_ptr<WebDocument> document = WebDocument::Open(target, &finished.error);
    if (document) finished.document = std::move(document);
    else ::unlink(target.c_str());
  }
  {
    std::lock_guard lock(mutex_);
    fetching_.erase(job.url);
    // Only opened documents are registered, through weak references, so the entries lapse once
    // every holder lets go.
    if (finished.document) {
      byUrl_[job.url] = finished.document;
      byId_[finished.document->Id()] = finished.document;
    } else {
      bytesOf_.erase(job.url);
    }
    finished_.push_back(std::move(finished));
    if (wake_) wake_();
    // The decrement and notify sit in the same locked block that publishes the result, so the
    // destructor's wait sees running_ fall only after this thread's last write to the store's
    // maps.
    --running_;
    StartWaiting();
    idle_.notify_all();
  }
}

std::vector<DocumentStore::Finished> DocumentStore::TakeFinished() {
  std::lock_guard lock(mutex_);
  std::vector<Finished> out = std::move(finished_);
  // The moved-from vector is cleared so the next batch starts empty.
  finished_.clear();
  return out;
}

std::shared_ptr<WebDocument> DocumentStore::ById(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto it = byId_.find(id);
  // lock() yields null once the last holder has let go, even before Forget erases the entry.
  return it == byId_.end() ? nullptr : it->second.lock();
}

}  // namespace gateway
