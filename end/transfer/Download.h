// The download of a document by URL, as a view's worker thread runs it. Two
// transports, chosen by the URL's first seven characters compared exactly:
//   "HttP://host:port/object&size&rest"  one request packet to the room server,
//                                        which answers with the file's bytes;
//   anything else                        HTTP through libcurl.
// Everything here is blocking and runs on the worker; what the view sees goes
// through DownloadReport.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class QObject;

namespace transfer {

// The steps shown in the view's status line.
inline constexpr char kStatusConnecting[] = "连接服务器...";
inline constexpr char kStatusFinding[] = "查找文件...";
inline constexpr char kStatusRedirect[] = "重定向...";
inline constexpr char kStatusLocalFile[] = "查找本地文件";
inline constexpr char kStatusLocalFileFailed[] = "打开本地文件失败";
inline constexpr char kStatusReceiving[] = "开始下载...";
inline constexpr char kStatusFailed[] = "下载文件失败";

inline constexpr int kChunk = 4096;

// How long a download may wait. A server that sends nothing for stallSeconds
// ends the download as failed.
struct DownloadLimits {
  int connectSeconds = 15;
  int stallSeconds = 30;
  int maxRedirects = 8;
};

// What the worker tells its view. Called on the worker's thread.
class DownloadReport {
 public:
  virtual void Status(const char* text) = 0;
  // After every piece written: bytes so far and the expected total (0: unknown).
  virtual void Progress(uint32_t received, uint32_t expected) = 0;

 protected:
  ~DownloadReport() = default;
};

// Progress of a worker as messages to its view: at most one waits in the view's
// queue at a time (the next carries the counts of then) and at most one leaves
// every kInterval, so a fast download neither floods the view nor spends its
// processor on waking it; the last piece is always posted.
class ProgressPoster {
 public:
  static constexpr std::chrono::milliseconds kInterval{10};

  ProgressPoster(QObject* receiver, unsigned message) : receiver_(receiver), message_(message) {}
  // Worker thread.
  void Post(uint32_t received, uint32_t expected);
  // View thread, when it handled the message.
  void Handled() { waiting_.store(false, std::memory_order_release); }

 private:
  QObject* receiver_;
  unsigned message_;
  std::atomic<bool> waiting_{false};
  std::chrono::steady_clock::time_point lastPost_{};  // worker thread only
};

// The room server's own transport.
bool IsRawTransportUrl(const std::string& url);

struct RawUrl {
  std::string host;
  unsigned port = 80;
  std::string object;  // starts with "/"
  uint32_t expected = 0;
};
// Nothing when the URL has no "&size&", no host, or a bad port or size.
std::optional<RawUrl> ParseRawUrl(const std::string& url);

// What a URL the view is given must look like: an http scheme (any case), a host,
// and no control characters or spaces before the first "&".
bool IsValidDownloadUrl(const std::string& url);

// The file a download goes to: the view's output path with the URL's extension
// (".asf" read as ".pgx"). The path is kept as it is when either has no "." after
// its first character or the URL's extension holds a path separator, so a URL
// never chooses a folder.
std::string DownloadTarget(const std::string& outputPath, const std::string& url);

// Downloads `url` into *outputPath; on failure *outputPath is emptied and no file
// is left behind. `cancel` (may be null) ends a download early, as a failure.
// Returns the bytes written.
uint64_t RunDownload(const std::string& url, std::string* outputPath, DownloadReport& report,
                     const DownloadLimits& limits = {}, const std::atomic<bool>* cancel = nullptr);

}  // namespace transfer
