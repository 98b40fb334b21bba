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
#include <string_view>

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
// Not started: the temporary folder's disk would keep less than the reserve.
inline constexpr char kStatusNoSpace[] = "磁盘空间不足，未下载";

inline constexpr int kChunk = 4096;

// The room server's default upload limit: nothing larger is downloaded unless the
// FOLIO_MAX_DOWNLOAD setting says otherwise.
inline constexpr uint64_t kDefaultCeiling = 256ull << 20;

// How long and how much a download may take.
struct DownloadLimits {
  int connectSeconds = 15;
  // A server that sends nothing for stallSeconds ends the download as failed.
  int stallSeconds = 30;
  int maxRedirects = 8;
  // No download brings more than this.
  uint64_t ceiling = kDefaultCeiling;
  // The size the document was announced with; 0 when none was. A download that
  // would pass it ends as failed.
  uint64_t announcedBytes = 0;
  // Whatever arrives, a download ends as failed deadlineBaseSeconds + size /
  // deadlineBytesPerSecond after it started; the size is the announced one, else
  // the HTTP Content-Length, else the ceiling (a slow trickle keeps the stall rule
  // quiet but not this).
  int deadlineBaseSeconds = 60;
  uint32_t deadlineBytesPerSecond = 32 * 1024;
  // The free space a download must leave on the file system of its folder.
  uint64_t reserveBytes = 64ull << 20;
  // Raw transport: after the last expected byte the server may end the stream for
  // this long; a byte more in that time is a longer file than announced.
  int endGraceMs = 1000;

  // The most a download may bring: the announced size within the ceiling.
  uint64_t Bound() const { return announcedBytes != 0 && announcedBytes < ceiling ? announcedBytes : ceiling; }
  // How long a download of `bytes` may take in all.
  std::chrono::milliseconds Deadline(uint64_t bytes) const;
};

// FOLIO_MAX_DOWNLOAD: a byte count from 1 to 4294967295; anything else (or
// nothing) gives the default.
uint64_t CeilingSetting(const char* text);
// The limits of a download: the defaults with the ceiling of the setting.
DownloadLimits ConfiguredLimits();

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
// "http://" in any case (the raw transport's spelling included).
bool HasHttpScheme(const std::string& text);

// The parts of "scheme://host[:port]/object" (port 80 when none is given).
struct UrlParts {
  std::string host;
  unsigned port = 80;
  std::string object;  // starts with "/"
};
// Nothing when there is no "://", no host, or a bad port.
std::optional<UrlParts> SplitUrl(std::string_view url);

struct RawUrl : UrlParts {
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
// is left behind. A download larger than the limits allow, or one that would leave
// less than their reserve free, is not started (the latter with kStatusNoSpace).
// `cancel` (may be null) ends a download early, as a failure. Returns the bytes
// written.
uint64_t RunDownload(const std::string& url, std::string* outputPath, DownloadReport& report,
                     const DownloadLimits& limits = {}, const std::atomic<bool>* cancel = nullptr);

}  // namespace transfer
