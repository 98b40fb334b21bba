/*
 * Downloads one URL into a local file, either through the server's raw request transport or over
 * HTTP with libcurl, and holds the URL parsing that the announcement checks share. RunDownload
 * picks the path by the case-sensitive raw scheme prefix. Both paths refuse sizes above the limits
 * and check free space against a reserve before writing. They report status and progress through
 * DownloadReport, and stop on the cancel flag or on a deadline scaled by size. On failure they
 * remove the output and clear *outputPath. The raw path sends one request packet and keeps exactly
 * the announced bytes; the HTTP path follows 301, 302 and 303 itself and writes only a 200 body.
 */
#include "transfer/Download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/Message.h"
#include "platform/Trace.h"
#include "protocol/Packet.h"
#include "protocol/Session.h"

namespace transfer {
namespace {

// IsRawTransportUrl compares this prefix case-sensitively. HasHttpScheme ignores case, so such
// URLs also pass as http.
constexpr char kRawScheme[] = "HttP://";
constexpr int kWaitSliceMs = 100;  // how often a wait looks at the cancel flag
constexpr size_t kReceiveSize = 64 * 1024;  // what one receive may take; the file gets 4096-byte writes
constexpr size_t kFileBuffer = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A null flag means the download cannot be cancelled.
bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// True only when all of `text` is a number within T's range. "", "12x", "-1" for an unsigned T,
// and out-of-range values all fail.
template <typename T>
bool Whole(std::string_view text, T* value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, *value);
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or `until`, looking at the cancel flag
// between slices. 1 ready, 0 timed out or cancelled, -1 error.
int WaitFor(int fd, short events, Clock::time_point until, const std::atomic<bool>* cancel) {
  for (;;) {
    if (Cancelled(cancel)) return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{fd, events, 0};
    // Each poll lasts at most one slice and never runs past `until`, so a cancel is seen within
    // about 100 ms. EINTR polls again with the time left.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), kWaitSliceMs)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n > 0) return 1;
  }
}

// The earlier of `seconds` from now and the download's deadline.
Clock::time_point Within(int seconds, Clock::time_point deadline) {
  return std::min(Clock::now() + std::chrono::seconds(seconds), deadline);
}

// Whether the file system of `path`'s folder keeps `reserve` free after `bytes`
// more; the status says so when it would not. A folder whose space cannot be read
// is let be: its writes fail on their own.
bool LeavesReserve(const std::string& path, uint64_t bytes, uint64_t reserve, DownloadReport& report) {
  const size_t slash = path.find_last_of('/');
  // Examples: "doc" gives ".", "/doc" gives "/", and "/a/b/doc" gives "/a/b".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return true;
  const uint64_t available = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  // Compared without underflow: with 100 MB free and 20 MB kept, 90 MB more is refused, since 80
  // MB is less than 90 MB.
  if (available >= reserve && available - reserve >= bytes) return true;
  platform::Trace("download of %llu bytes not started: %llu bytes free, %llu kept\n",
                  static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(available),
                  static_cast<unsigned long long>(reserve));
  report.Status(kStatusNoSpace);
  return false;
}

// Tries each resolved address until one connects. A non-blocking connect waits until the socket is
// writable, then SO_ERROR gives its outcome. Returns a non-blocking socket, or -1 when resolution
// fails or every address fails.
int ConnectTo(const std::string& host, unsigned port, Clock::time_point until, const std::atomic<bool>* cancel) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    int error = 0;
    socklen_t size = sizeof error;
    if (errno != EINPROGRESS || WaitFor(fd, POLLOUT, until, cancel) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// Resumes after partial sends and waits while the socket is full. MSG_NOSIGNAL turns a closed peer
// into an error instead of SIGPIPE.
bool SendAll(int fd, const uint8_t* data, size_t size, Clock::time_point until, const std::atomic<bool>* cancel) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (WaitFor(fd, POLLOUT, until, cancel) != 1) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The output file; the worker's only writer of it.
File CreateOutput(const std::string& path) {
  File file(std::fopen(path.c_str(), "wb"));
  // Full buffering makes the small piece writes reach the file in large blocks.
  if (file) std::setvbuf(file.get(), nullptr, _IOFBF, kFileBuffer);
  return file;
}

// Writes `size` bytes in pieces of at most kChunk, reporting after each; false on
// a write error.
bool WritePieces(std::FILE* file, const uint8_t* data, size_t size, uint64_t* received, uint32_t expected,
                 DownloadReport& report) {
  for (size_t at = 0; at < size; at += kChunk) {
    const size_t piece = std::min<size_t>(kChunk, size - at);
    if (std::fwrite(data + at, 1, piece, file) != piece) return false;
    *received += piece;
    report.Progress(static_cast<uint32_t>(std::min<uint64_t>(*received, 0xFFFFFFFF)), expected);
  }
  return true;
}

// Removes whatever the path names and clears the path, which tells the caller that no document
// exists.
void Fail(std::string* outputPath, DownloadReport& report) {
  if (!outputPath->empty()) std::remove(outputPath->c_str());
  outputPath->clear();
  report.Status(kStatusFailed);
}

// After the last expected byte: true when the server sends more before it ends
// the stream or the grace time passes.
bool MoreThanExpected(int fd, int graceMs, const std::atomic<bool>* cancel) {
  if (WaitFor(fd, POLLIN, Clock::now() + std::chrono::milliseconds(graceMs), cancel) != 1) return false;
  uint8_t extra = 0;
  // Readable can also mean the peer closed the stream; recv then returns 0, and the download
  // counts as exact.
  return ::recv(fd, &extra, 1, MSG_DONTWAIT) == 1;
}

uint64_t RawDownload(const std::string& url, std::string* outputPath, DownloadReport& report,
                     const DownloadLimits& limits, const std::atomic<bool>* cancel) {
  const std::optional<RawUrl> parsed = ParseRawUrl(url);
  if (!parsed) {
    platform::Trace("error url\n");
    Fail(outputPath, report);
    return 0;
  }
  platform::Trace("文件大小%d\n", static_cast<int>(parsed->expected));
  if (parsed->expected > limits.Bound()) {
    platform::Trace("download of %u bytes refused: at most %llu\n", parsed->expected,
                    static_cast<unsigned long long>(limits.Bound()));
    Fail(outputPath, report);
    return 0;
  }
  // LeavesReserve has already set its own no-space status, so Fail is skipped. Nothing has been
  // created yet that would need removing.
  if (!LeavesReserve(*outputPath, parsed->expected, limits.reserveBytes, report)) {
    outputPath->clear();  // its own status is shown
    return 0;
  }
  // The whole download, connect included, is bounded by a deadline scaled by the announced size.
  const Clock::time_point deadline = Clock::now() + limits.Deadline(parsed->expected);
  report.Status(kStatusConnecting);
  const int fd = ConnectTo(parsed->host, parsed->port, Within(limits.connectSeconds, deadline), cancel);
  if (fd < 0) {
    Fail(outputPath, report);
    return 0;
  }
  // The file is created only after the connect, so an unreachable server leaves no file behind.
  File file = CreateOutput(*outputPath);
  if (!file) {
    // A local file problem keeps its own status. The path is cleared because no file was made.
    report.Status(kStatusLocalFileFailed);
    ::close(fd);
    outputPath->clear();
    return 0;
  }
  report.Status(kStatusFinding);
  const std::vector<uint8_t> payload =
      protocol::BuildDownloadRequest({parsed->expected, parsed->object.substr(1)});
  std::vector<uint8_t> request(protocol::kPacketHeaderSize + payload.size());
  protocol::EncodePacketHeader(request.data(), protocol::kDownloadRequest, static_cast<uint16_t>(payload.size()));
  std::memcpy(request.data() + protocol::kPacketHeaderSize, payload.data(), payload.size());

  uint64_t received = 0;
  bool failed = false;
  if (SendAll(fd, request.data(), request.size(), Within(limits.stallSeconds, deadline), cancel)) {
    report.Status(kStatusReceiving);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReceiveSize]);
    // Each round asks for at most the bytes still owed: with 100000 expected and 70000 received,
    // one recv asks for at most 30000.
    while (received < parsed->expected && !Cancelled(cancel)) {
      // Never more than the file: a longer answer is not ours to keep.
      const size_t want = std::min<uint64_t>(kReceiveSize, parsed->expected - received);
      const ssize_t n = ::recv(fd, buffer.get(), want, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        // Nothing there yet: wait for it, up to the stall limit and the deadline.
        if (WaitFor(fd, POLLIN, Within(limits.stallSeconds, deadline), cancel) != 1) {
          if (Clock::now() >= deadline) platform::Trace("download deadline passed at %llu bytes\n",
                                                        static_cast<unsigned long long>(received));
          else platform::Trace("no count\n");
          break;
        }
        continue;
      }
      if (n < 0) {
        platform::Trace("recv:%d\n", static_cast<int>(n));
        break;
      }
      // A return of 0 means the server closed the stream. A short total is judged after the loop.
      if (n == 0) {
        platform::Trace("断开连接了!%d %d\n", errno, 10035);
        break;
      }
      if (!WritePieces(file.get(), buffer.get(), static_cast<size_t>(n), &received, parsed->expected, report)) {
        failed = true;
        break;
      }
      // The deadline is checked here as well, because a steady stream of data never reaches the
      // wait above.
      if (Clock::now() >= deadline && received < parsed->expected) {
        platform::Trace("download deadline passed at %llu bytes\n", static_cast<unsigned long long>(received));
        break;
      }
    }
    // Only an exact total is probed for extra bytes. A longer answer fails the whole download.
    if (received == parsed->expected && MoreThanExpected(fd, limits.endGraceMs, cancel)) {
      platform::Trace("download longer than its announced %u bytes\n", parsed->expected);
      failed = true;
    }
  }
  ::close(fd);
  // fclose flushes the buffered tail, so a failed close counts as a failed write.
  if (std::fclose(file.release()) != 0) failed = true;
  // A short file, or none at all, is no document.
  if (failed || received == 0 || received < parsed->expected) {
    Fail(outputPath, report);
    return 0;
  }
  return received;
}

// --- HTTP ----------------------------------------------------------------------

struct HttpTransfer {
  // State that WriteBody, CheckProgress and HttpDownload share across the redirect requests of one
  // download. The curl handle itself is owned by HttpDownload.
  CURL* curl = nullptr;
  std::string* outputPath = nullptr;
  DownloadReport* report = nullptr;
  const DownloadLimits* limits = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  File file;
  Clock::time_point start;
  // Starts from the largest allowed size; StartBody may shorten it.
  Clock::time_point deadline;
  bool started = false;    // the first body byte of a 200 arrived
  bool fileFailed = false;  // the output could not be created or written
  bool ownStatus = false;   // ended with a status of its own (no file, no space)
  bool tooLong = false;
  bool late = false;
  // The announced size or the Content-Length; it is used only for progress reports.
  uint32_t expected = 0;
  uint64_t received = 0;
};

// The first body byte of a 200: what the server says it sends must fit the
// limits and the disk before anything is written. False ends the transfer.
bool StartBody(HttpTransfer* t) {
  curl_off_t length = -1;
  // libcurl reports -1 when the server states no length, as with chunked bodies.
  if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    platform::Trace("size:%d\n", static_cast<int>(std::min<curl_off_t>(length, 0x7FFFFFFF)));
    if (static_cast<uint64_t>(length) > t->limits->Bound()) {
      platform::Trace("download of %lld bytes refused: at most %llu\n", static_cast<long long>(length),
                      static_cast<unsigned long long>(t->limits->Bound()));
      t->tooLong = true;
      return false;
    }
    t->expected = static_cast<uint32_t>(length);
    // A size the server states shortens the deadline of one that was not announced.
    if (t->limits->announcedBytes == 0)
      t->deadline = std::min(t->deadline, t->start + t->limits->Deadline(static_cast<uint64_t>(length)));
  }
  // An announced size was checked before the request.
  if (t->limits->announcedBytes == 0 &&
      !LeavesReserve(*t->outputPath, length > 0 ? static_cast<uint64_t>(length) : 0, t->limits->reserveBytes,
                     *t->report)) {
    t->ownStatus = true;
    return false;
  }
  t->report->Status(kStatusLocalFile);
  // The file appears only with the first body byte of a 200, so error and redirect answers leave
  // no file.
  t->file = CreateOutput(*t->outputPath);
  if (!t->file) {
    t->fileFailed = t->ownStatus = true;
    t->report->Status(kStatusLocalFileFailed);
    return false;
  }
  t->report->Status(kStatusReceiving);
  return true;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpTransfer*>(user);
  const size_t total = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  // Returning the full count lets libcurl finish a non-200 response, so its status and Location
  // can still be read.
  if (status != 200) return total;  // the body of a refusal or redirection is dropped
  if (!t->started) {
    t->started = true;
    // Returning less than `total` makes libcurl abort the transfer with a write error.
    if (!StartBody(t)) return 0;  // ends the transfer
  }
  // The running total is checked, so a body without a Content-Length is bounded too.
  if (t->received + total > t->limits->Bound()) {
    platform::Trace("download longer than %llu bytes\n", static_cast<unsigned long long>(t->limits->Bound()));
    t->tooLong = true;
    return 0;
  }
  if (!WritePieces(t->file.get(), reinterpret_cast<const uint8_t*>(data), total, &t->received, t->expected,
                   *t->report)) {
    t->fileFailed = true;
    return 0;
  }
  return total;
}

// Called by libcurl at least once a second: the cancel flag and the deadline.
int CheckProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<HttpTransfer*>(user);
  if (Cancelled(t->cancel)) return 1;
  if (Clock::now() < t->deadline) return 0;
  t->late = true;
  return 1;
}

void GlobalInit() {
  // curl_global_init is not thread-safe, so it runs only once per process.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

uint64_t HttpDownload(std::string url, std::string* outputPath, DownloadReport& report,
                      const DownloadLimits& limits, const std::atomic<bool>* cancel) {
  GlobalInit();
  // An announced size above the ceiling is refused before any connection is made.
  if (limits.announcedBytes > limits.ceiling) {
    platform::Trace("download of %llu bytes refused: at most %llu\n",
                    static_cast<unsigned long long>(limits.announcedBytes),
                    static_cast<unsigned long long>(limits.ceiling));
    Fail(outputPath, report);
    return 0;
  }
  if (limits.announcedBytes != 0 && !LeavesReserve(*outputPath, limits.announcedBytes, limits.reserveBytes, report)) {
    outputPath->clear();  // its own status is shown
    return 0;
  }
  report.Status(kStatusConnecting);
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    platform::Trace("download not started: no HTTP client\n");
    Fail(outputPath, report);
    return 0;
  }
  HttpTransfer t;
  t.curl = curl.get();
  t.outputPath = outputPath;
  t.report = &report;
  t.limits = &limits;
  t.cancel = cancel;
  t.start = Clock::now();
  // The deadline is first sized for the largest allowed body. StartBody narrows it when the server
  // states a length and no size was announced.
  t.deadline = t.start + limits.Deadline(limits.Bound());
  t.expected = static_cast<uint32_t>(std::min<uint64_t>(limits.announcedBytes, 0xFFFFFFFF));
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_USERAGENT, "folio/1.0");
  // Keeps libcurl from using signals for its timeouts in a multithreaded program.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // 301/302/303 are followed below
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connectSeconds));
  // A rate below 1 byte per second for stallSeconds ends the transfer as stalled.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stallSeconds));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, CheckProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveSize));

  bool ok = false;
  // Each round performs one request. A 301, 302 or 303 sets the next URL; any other outcome ends
  // the loop.
  for (int redirects = 0;; ++redirects) {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // libcurl's own clock backs up the deadline that CheckProgress watches.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - Clock::now());
    // At least 1 ms, because 0 would mean no timeout at all to libcurl.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left.count(), 1)));
    report.Status(kStatusFinding);
    const CURLcode result = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A response code of 0 means that no response arrived.
    if (result != CURLE_OK) {
      if (t.late || Clock::now() >= t.deadline)
        platform::Trace("download deadline passed at %llu bytes\n", static_cast<unsigned long long>(t.received));
      else if (status == 0) platform::Trace("HTTP request failed: %s\n", curl_easy_strerror(result));
      else platform::Trace("read error\n");
      break;
    }
    if (status == 200) {
      ok = true;
      break;
    }
    if (status == 401 || status == 407) {
      // No credentials dialog here: the request ends without a document.
      platform::Trace("HTTP status %d instead of 200\n", static_cast<int>(status));
      break;
    }
    // The next request goes to the Location that libcurl resolved, up to limits.maxRedirects of
    // them. Other redirection codes, such as 307, end as errors.
    if (status == 301 || status == 302 || status == 303) {
      report.Status(kStatusRedirect);
      char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      if (!location || redirects >= limits.maxRedirects) break;
      url = location;
      continue;
    }
    platform::Trace("HTTP status %d instead of 200\n", static_cast<int>(status));
    break;
  }
  // The file is closed once here, after the last request, since only a 200 body is ever written to
  // it.
  const bool closeFailed = t.file && std::fclose(t.file.release()) != 0;
  // Success needs a 200, a clean close, no write failure and at least one byte, so an empty 200
  // body fails.
  if (ok && !closeFailed && !t.fileFailed && t.received > 0) return t.received;
  // An end that set its own status must not have it overwritten by kStatusFailed.
  if (t.ownStatus) {
    outputPath->clear();  // its own status is shown
    return 0;
  }
  Fail(outputPath, report);
  return 0;
}

}  // namespace

// Posts at most once per kInterval, and not while waiting_ was already set. The final report,
// where received equals expected, skips both checks.
void ProgressPoster::Post(uint32_t received, uint32_t expected) {
  const bool last = received == expected;
  const auto now = std::chrono::steady_clock::now();
  if (!last && now - lastPost_ < kInterval) return;
  if (waiting_.exchange(true, std::memory_order_acq_rel) && !last) return;
  lastPost_ = now;
  platform::PostMessage(receiver_, message_, received, static_cast<platform::LPARAM>(expected));
}

// Base time plus the transfer time at the minimum rate. With a 30 s base, 1000 bytes per second
// and 500000 bytes, that is 30 s + 500 s. A rate of 0 counts as 1.
std::chrono::milliseconds DownloadLimits::Deadline(uint64_t bytes) const {
  const uint64_t rate = std::max<uint32_t>(deadlineBytesPerSecond, 1);
  return std::chrono::seconds(deadlineBaseSeconds) + std::chrono::milliseconds(bytes * 1000 / rate);
}

// A whole positive number up to 4294967295 sets the ceiling. Null, empty, 0, signs, trailing text
// and larger values all fall back to kDefaultCeiling.
uint64_t CeilingSetting(const char* text) {
  uint32_t bytes = 0;
  if (text && Whole(std::string_view(text), &bytes) && bytes > 0) return bytes;
  return kDefaultCeiling;
}

DownloadLimits ConfiguredLimits() {
  DownloadLimits limits;
  // Only the ceiling comes from the environment; every other limit keeps the DownloadLimits
  // defaults.
  limits.ceiling = CeilingSetting(std::getenv("FOLIO_MAX_DOWNLOAD"));
  return limits;
}

bool IsRawTransportUrl(const std::string& url) { return url.compare(0, 7, kRawScheme) == 0; }

bool HasHttpScheme(const std::string& text) {
  static const char kScheme[] = "http://";
  if (text.size() < 7) return false;
  for (size_t i = 0; i < 7; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return false;
  return true;
}

std::optional<UrlParts> SplitUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme + 3);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  UrlParts parts;
  parts.object = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    // A port must be a whole number from 1 to 65535. An empty host fails as well.
    if (!Whole(authority.substr(colon + 1), &parts.port) || parts.port == 0 || parts.port > 0xFFFF)
      return std::nullopt;
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  parts.host = std::string(authority);
  return parts;
}

std::optional<RawUrl> ParseRawUrl(const std::string& url) {
  // The size sits between the first two '&'. The text before the first '&' must split as a URL
  // whose object is longer than "/".
  const size_t first = url.find('&');
  if (first == std::string::npos) return std::nullopt;
  const size_t second = url.find('&', first + 1);
  if (second == std::string::npos) return std::nullopt;
  RawUrl parsed;
  if (!Whole(std::string_view(url).substr(first + 1, second - first - 1), &parsed.expected)) return std::nullopt;
  const std::optional<UrlParts> parts = SplitUrl(std::string_view(url).substr(0, first));
  if (!parts || parts->object.size() < 2) return std::nullopt;
  static_cast<UrlParts&>(parsed) = *parts;
  return parsed;
}

bool IsValidDownloadUrl(const std::string& url) {
  // Up to the first '&', spaces, control characters and DEL are refused, and that part must split
  // as a URL. The text after the '&' is not examined.
  if (url.size() <= 7 || !HasHttpScheme(url)) return false;
  const size_t cut = std::min(url.find('&'), url.size());
  for (size_t i = 0; i < cut; ++i)
    if (static_cast<unsigned char>(url[i]) <= 0x20 || url[i] == 0x7F) return false;
  return SplitUrl(std::string_view(url).substr(0, cut)).has_value();
}

std::string DownloadTarget(const std::string& outputPath, const std::string& url) {
  const size_t urlDot = url.rfind('.');
  const size_t pathDot = outputPath.rfind('.');
  if (urlDot == std::string::npos || urlDot == 0 || pathDot == std::string::npos || pathDot == 0) return outputPath;
  std::string extension = url.substr(urlDot);
  if (extension.find_first_of("/\\") != std::string::npos) return outputPath;
  if (const size_t asf = extension.find(".asf"); asf != std::string::npos) extension.replace(asf, 4, ".pgx");
  // The folder is the output path's own: a dot inside a folder name is no extension.
  if (outputPath.find_first_of("/\\", pathDot) != std::string::npos) return outputPath;
  return outputPath.substr(0, pathDot) + extension;
}

uint64_t RunDownload(const std::string& url, std::string* outputPath, DownloadReport& report,
                     const DownloadLimits& limits, const std::atomic<bool>* cancel) {
  if (IsRawTransportUrl(url)) return RawDownload(url, outputPath, report, limits, cancel);
  return HttpDownload(url, outputPath, report, limits, cancel);
}

}  // namespace transfer
