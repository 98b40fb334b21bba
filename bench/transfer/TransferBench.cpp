// transfer_bench [--megabytes N] [--rounds N]
//
// Upload: the document window in this process (offscreen) sends the file to a
// strongboxd child over its transfer connection, progress dialog and all; timed
// from the request to the server's end answer (the file is stored) and to the end
// of the upload (the frame's 100 ms closing timer after that answer), with the
// user-interface thread's processor time and strongboxd's. Downloads: the worker's RunDownload on a thread of its own,
// reporting progress as posted messages to this thread like a view's worker,
// timed with that thread's processor time. curl fetches the same file from the
// same HTTP server into a file; its processor time comes from wait4().
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "LoopbackServer.h"
#include "embedding/DocumentFrame.h"
#include "platform/Message.h"
#include "transfer/Download.h"
#include "transfer/UploadProgressDialog.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Counts only the calling thread's processor time, so the download worker can time its own work
// and the main thread its own upload work.
double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Processor time of another process so far (user + system), from /proc.
double ProcessCpu(qint64 pid) {
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  // An unreadable file counts as zero time instead of stopping the run.
  if (stat == nullptr) return 0;
  char line[1024] = {};
  const size_t n = std::fread(line, 1, sizeof line - 1, stat);
  std::fclose(stat);
  line[n] = 0;
  const char* after = std::strrchr(line, ')');  // the command name may hold spaces
  unsigned long user = 0, system = 0;
  // After the closing parenthesis this skips the state and ten more fields to reach utime and
  // stime, the 14th and 15th fields of the line, both in clock ticks.
  if (after == nullptr ||
      std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
    return 0;
  // Ticks to seconds; for example, 250 ticks at 100 per second give 2.5 s.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs the Qt event loop in slices of at most 50 ms until done() holds or the time is up. It then
// asks done() once more, so a condition met in the last slice still counts.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done() && Clock::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return done();
}

struct Figure {
  double seconds = 0;
  double cpu = 0;
};

// Progress goes to this thread as a view's worker sends it.
class Posting : public transfer::DownloadReport {
 public:
  explicit Posting(transfer::ProgressPoster* poster) : poster_(poster) {}
  void Status(const char*) override {}
  void Progress(uint32_t received, uint32_t expected) override { poster_->Post(received, expected); }

 private:
  transfer::ProgressPoster* poster_;
};

// RunDownload runs on its own thread while this thread pumps events, so progress arrives as posted
// messages, as it does in a view. The worker posts 1025 when it ends, and the poster is built to
// post 1026, which the receiver acknowledges through Handled.
Figure Download(const std::string& url, const std::string& path, uint64_t expected) {
  bool ended = false;
  transfer::ProgressPoster* progress = nullptr;
  platform::MessageReceiver view([&](unsigned message, platform::WPARAM, platform::LPARAM) {
    if (message == 1025) ended = true;
    if (message == 1026) progress->Handled();
    return 0;
  });
  transfer::ProgressPoster poster(&view, 1026);
  // Set before the worker starts, so the receiver has the poster by the time any 1026 can arrive.
  progress = &poster;
  Figure figure;
  std::string target = path;
  const auto start = Clock::now();
  std::thread worker([&] {
    Posting report(&poster);
    const double cpu = ThreadCpu();
    // As announced: the file's size, whatever the ceiling.
    transfer::DownloadLimits limits;
    // Keeps the ceiling from ever falling below the file size; for 50 MB it becomes max(default,
    // 50,000,000).
    limits.ceiling = std::max<uint64_t>(limits.ceiling, expected);
    limits.announcedBytes = expected;
    transfer::RunDownload(url, &target, report, limits);
    figure.cpu = ThreadCpu() - cpu;
    platform::PostMessage(&view, 1025);
  });
  PumpUntil([&] { return ended; }, 600000);
  // Joining before figure.cpu is read makes the worker's write to it visible here.
  worker.join();
  figure.seconds = Seconds(Clock::now() - start);
  // Success rests only on the file at target having exactly the expected size. An empty target or
  // any other size ends the whole benchmark.
  if (target.empty() || QFile(QString::fromStdString(target)).size() != static_cast<qint64>(expected)) {
    std::fprintf(stderr, "transfer_bench: download of %s failed\n", url.c_str());
    std::exit(1);
  }
  return figure;
}

// curl runs as a forked child, and wait4 returns its user and system time along with its exit
// status.
Figure Curl(const std::string& url, const std::string& path) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("curl", "curl", "-s", "-o", path.c_str(), url.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec fails; the parent then sees exit status 127 and stops.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Figure figure;
  figure.seconds = Seconds(Clock::now() - start);
  // Seconds and microseconds are summed separately; for example, 1 s + 0.4 s of user time and 0.7
  // s of system time give 2.1.
  figure.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "transfer_bench: curl failed\n");
    std::exit(1);
  }
  return figure;
}

// The HTTP server of the run: the file with its length, by sendfile.
void ServeFile(int fd, const std::string& file) {
  // With no request headers there is nothing to answer, so the connection gets no reply.
  if (testing_support::LoopbackServer::ReadHeaders(fd).empty()) return;
  const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (in < 0 || ::fstat(in, &info) != 0) return;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(info.st_size) +
                           "\r\nConnection: close\r\n\r\n";
  testing_support::LoopbackServer::WriteAll(fd, head.data(), head.size());
  off_t offset = 0;
  // sendfile moves offset forward itself. A zero or negative return ends the loop, even if the
  // body is short.
  while (offset < info.st_size)
    if (::sendfile(fd, in, &offset, static_cast<size_t>(info.st_size - offset)) <= 0) break;
  ::close(in);
}

// Returns the run with the shortest wall time, together with its cpu. runs must not be empty,
// which rounds >= 1 guarantees.
Figure Best(std::vector<Figure> runs) {
  return *std::min_element(runs.begin(), runs.end(), [](const Figure& a, const Figure& b) { return a.seconds < b.seconds; });
}

void Print(const char* what, const Figure& f, double megabytes) {
  std::printf("%-28s %8.1f MB/s  %7.3f s  cpu %7.3f s\n", what, megabytes / f.seconds, f.seconds, f.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  int megabytes = 50, rounds = 3;
  // Options are read in pairs, so a final option with no value is ignored, and so is any unknown
  // one.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--megabytes") megabytes = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  // Decimal megabytes: 50 gives 50,000,000 bytes, and Print divides by 1e6 to match.
  const uint64_t size = static_cast<uint64_t>(megabytes) * 1000 * 1000;
  QTemporaryDir folder;
  const std::string file = folder.filePath("lesson.pgx").toStdString();
  {
    std::vector<char> bytes(size);
    // The fixed seed gives the same file content on every run.
    std::mt19937 random(7);
    for (auto& b : bytes) b = static_cast<char>(random());
    QFile out(QString::fromStdString(file));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(size)) return 1;
  }
  QDir().mkpath(folder.filePath("storage"));
  QProcess server;
  server.setProgram(STRONGBOXD_PATH);
  // Port 0 leaves the choice to the system; the port is then read from the server's first line of
  // output.
  server.setArguments({"--port", "0", "--listen", "127.0.0.1", "--storage", folder.filePath("storage")});
  server.start();
  if (!server.waitForReadyRead(10000)) return 1;
  // Takes the text after the second colon up to the next comma; for example, a:b:4321,c gives
  // 4321.
  const int port = QString(server.readLine()).section(':', 2).section(',', 0, 0).toInt();

  QWidget host;
  auto* frame = new DocumentFrame(&host);
  frame->Connect("127.0.0.1", port);
  // A nonzero session user id is taken as proof that the login finished.
  if (!PumpUntil([&] { return frame->SessionUserId() != 0; }, 10000)) {
    std::fprintf(stderr, "transfer_bench: no login\n");
    return 1;
  }

  std::printf("%d MB (%llu bytes), best of %d rounds, loopback\n", megabytes, static_cast<unsigned long long>(size), rounds);
  std::vector<Figure> uploads, raws, https, curls;
  // Baseline for the server's processor time, subtracted after all upload rounds and divided by
  // rounds.
  const double serverCpu = ProcessCpu(server.processId());
  // The server's end answer (the file is stored) is seen by a 1 ms timer, since
  // the upload runs inside the dialog's own modal loop.
  std::vector<Figure> storedRuns;
  for (int round = 0; round < rounds; ++round) {
    const double cpu = ThreadCpu();
    const auto start = Clock::now();
    Clock::time_point storedAt{};
    bool sending = false;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    // A total equal to the file size marks the sending phase. A later drop to 0 while sending is
    // taken as the server's end answer and recorded only once.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      const uint32_t total = frame->UploadDialog()->Total();
      if (total == size) sending = true;
      else if (sending && total == 0 && storedAt == Clock::time_point{}) storedAt = Clock::now();
    });
    watch.start(1);
    frame->Upload(static_cast<uint16_t>(200 + round), file);
    // Waits past the end answer until the upload is over, closing timer included, so this figure
    // is longer than the stored figure.
    PumpUntil([&] { return !frame->IsUploadRunning(); }, 600000);
    watch.stop();
    uploads.push_back({Seconds(Clock::now() - start), ThreadCpu() - cpu});
    if (storedAt == Clock::time_point{}) {
      std::fprintf(stderr, "transfer_bench: the server's end answer was not seen\n");
      return 1;
    }
    storedRuns.push_back({Seconds(storedAt - start), 0});
  }
  const double serverUploadCpu = (ProcessCpu(server.processId()) - serverCpu) / rounds;
  // The stored name of the last upload.
  std::string stored;
  // Every round uploads the same bytes, so any stored file of the full size will do; the last one
  // listed is kept.
  for (const QString& name : QDir(folder.filePath("storage")).entryList(QDir::Files))
    if (QFile(folder.filePath("storage/" + name)).size() == static_cast<qint64>(size)) stored = name.toStdString();
  if (stored.empty()) {
    std::fprintf(stderr, "transfer_bench: the upload was not stored\n");
    return 1;
  }
  const std::string rawUrl = "HttP://127.0.0.1:" + std::to_string(port) + "/" + stored + "&" + std::to_string(size) + "&lesson.pgx";
  testing_support::LoopbackServer http([&](int fd, testing_support::LoopbackServer&) { ServeFile(fd, file); });
  const std::string httpUrl = "http://127.0.0.1:" + std::to_string(http.Port()) + "/lesson.pgx";
  // Each round runs the raw request, the HTTP download and curl one after another, rather than
  // running all rounds of one kind first.
  for (int round = 0; round < rounds; ++round) {
    raws.push_back(Download(rawUrl, folder.filePath("raw.pgx").toStdString(), size));
    https.push_back(Download(httpUrl, folder.filePath("http.pgx").toStdString(), size));
    curls.push_back(Curl(httpUrl, folder.filePath("curl.pgx").toStdString()));
  }
  const double mb = static_cast<double>(size) / 1e6;
  Print("upload (window -> strongboxd)", Best(uploads), mb);
  std::printf("  of which until stored         %8.1f MB/s  %7.3f s (then the frame's 100 ms closing timer)\n",
              mb / Best(storedRuns).seconds, Best(storedRuns).seconds);
  std::printf("  strongboxd cpu per upload    %7.3f s\n", serverUploadCpu);
  Print("download raw request", Best(raws), mb);
  Print("download HTTP (libcurl)", Best(https), mb);
  Print("curl, same HTTP server", Best(curls), mb);
  const Figure h = Best(https), c = Best(curls), r = Best(raws), u = Best(uploads);
  // With the same size on both sides, a ratio of times is the inverse ratio of rates; for example,
  // curl 0.50 s and HTTP 0.55 s give 0.91.
  std::printf("HTTP rate / curl rate %.2f (goal >= 0.9), HTTP cpu / curl cpu %.2f (goal <= 1.2)\n",
              c.seconds / h.seconds, h.cpu / c.cpu);
  std::printf("upload rate (until stored) / raw download rate %.2f (goal >= 0.8); with the closing timer %.2f\n",
              r.seconds / Best(storedRuns).seconds, r.seconds / u.seconds);
  // The frame is deleted while the server is still running, and only then is the server stopped.
  delete frame;
  server.terminate();
  server.waitForFinished(5000);
  return 0;
}
