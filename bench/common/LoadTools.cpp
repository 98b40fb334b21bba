/*
 * Helps load generators that run servers as child processes and talk to them over loopback TCP.
 * Spawn starts a child whose standard output comes back on a pipe; the Start functions read its
 * first line or probe it with PING to learn that it is up, and StopProcess ends it. The /proc
 * readers sample a child's memory, processor time and threads, and Histogram keeps latencies in
 * one-microsecond buckets.
 */
#include "LoadTools.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace bench {

namespace {
const char* g_program = "bench";
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetProgramName(const char* name) { g_program = name; }

std::vector<int> ParseList(const char* text) {
  std::vector<int> values;
  for (const char* p = text; *p;) {
    // atoi stops at the comma, so "2,,5" gives 2, 0, 5, a trailing comma adds nothing and an empty
    // text gives an empty list.
    values.push_back(std::atoi(p));
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return values;
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", g_program, what.c_str());
  std::exit(1);
}

Process Spawn(const std::vector<std::string>& args) {
  int pipeOut[2];
  // O_CLOEXEC closes both pipe ends in the child at exec; only the dup2 copy on descriptor 1 stays
  // open there.
  if (::pipe2(pipeOut, O_CLOEXEC) != 0) Fail("pipe");
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Process p;
  p.pid = ::fork();
  if (p.pid == 0) {
    ::dup2(pipeOut[1], 1);
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeOut[1]);
  p.out = pipeOut[0];
  return p;
}

Process StartStrongboxd(const std::string& program, const std::vector<int>& rooms, const std::string& storage,
                        int* port, const std::vector<std::string>& extra) {
  // Port 0 lets the server choose its port; it reports the chosen one in its first output line,
  // which is parsed below.
  std::vector<std::string> args = {program, "--listen", "127.0.0.1", "--port", "0", "--storage", storage};
  for (int room : rooms) args.insert(args.end(), {"--room", std::to_string(room)});
  args.insert(args.end(), extra.begin(), extra.end());
  Process p = Spawn(args);
  const std::string line = ReadLine(p.out, 10000);
  const std::string prefix = "strongboxd: listening on 127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) Fail("strongboxd did not start: " + line);
  *port = std::atoi(line.c_str() + prefix.size());
  return p;
}

Process StartRedis(const std::string& program, const std::vector<std::string>& extra, int* port) {
  // FreePort only finds a port free at that moment, so a port taken meanwhile is retried with a
  // new one, up to five times.
  for (int attempt = 0; attempt < 5; ++attempt) {
    *port = FreePort();
    std::vector<std::string> args = {program, "--port", std::to_string(*port), "--bind", "127.0.0.1", "--save", "",
                                     "--appendonly", "no", "--protected-mode", "no", "--loglevel", "warning"};
    args.insert(args.end(), extra.begin(), extra.end());
    Process p = Spawn(args);
    // Up to 100 probes 50 ms apart, about 5 s per attempt; the reply must be exactly the seven
    // bytes +PONG and CRLF.
    for (int i = 0; i < 100; ++i) {
      const int fd = ConnectTo(*port);
      if (fd >= 0) {
        WriteAll(fd, reinterpret_cast<const uint8_t*>("PING\r\n"), 6);
        uint8_t pong[7];
        const bool ok = ReadExact(fd, pong, 7) && std::memcmp(pong, "+PONG\r\n", 7) == 0;
        ::close(fd);
        if (ok) return p;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    StopProcess(p);
  }
  Fail("redis-server did not start");
}

std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  const int64_t deadline = NowNs() + int64_t(timeoutMs) * 1000000;
  while (NowNs() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Polls in 100 ms slices so the deadline is checked while the child is silent; reading one
    // byte at a time consumes nothing past the newline.
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

void StopProcess(Process& p) {
  // Unstarted or already stopped processes are left alone; pid -1 below makes a repeat call do
  // nothing.
  if (p.pid <= 0) return;
  ::kill(p.pid, SIGTERM);
  int status = 0;
  ::waitpid(p.pid, &status, 0);
  ::close(p.out);
  p.pid = -1;
}

long MemoryKiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  return -1;
}

double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The last ')' ends the command name, which may itself hold spaces or parentheses; close + 2
  // skips it and the space, so the first field read is field 3.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 are user and system time in clock ticks; 250 ticks at 100 a second give 2.5
  // s.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double RunSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return -1;
  double seconds = 0;
  while (dirent* entry = ::readdir(dir)) {
    // Skips . and ..; the first schedstat number is the nanoseconds the thread ran, and a thread
    // gone before the open adds nothing.
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
    unsigned long long ns = 0;
    if (stat >> ns) seconds += static_cast<double>(ns) / 1e9;
  }
  ::closedir(dir);
  return seconds;
}

size_t ThreadCount(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return 0;
  size_t n = 0;
  while (dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n;
}

void PinTo(pid_t pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(pid, sizeof set, &set);
}

bool SetRealtime(pid_t thread, int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return ::sched_setscheduler(thread, SCHED_FIFO, &param) == 0;
}

void RaiseDescriptorLimit(unsigned long needed) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
    Fail("the load needs " + std::to_string(needed) + " descriptors; the hard limit is " +
         std::to_string(limit.rlim_max));
  if (limit.rlim_cur < needed) {
    // The soft limit rises to at least 4096 but never past the hard limit: needed 10000 with a
    // hard limit of 1048576 gives 10000, and needed 100 with a soft limit of 50 gives 4096.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, std::max<rlim_t>(needed, 4096));
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) Fail("cannot raise the descriptor limit");
  }
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error here instead of a SIGPIPE that
    // would end the program.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) Fail("write to the server failed");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

bool ReadExact(int fd, uint8_t* out, size_t size, int timeoutMs) {
  const int64_t deadline = NowNs() + int64_t(timeoutMs) * 1000000;
  while (size > 0) {
    pollfd p{fd, POLLIN, 0};
    if (NowNs() > deadline) return false;
    if (::poll(&p, 1, 100) <= 0) continue;
    // MSG_DONTWAIT keeps a readiness that turns out empty from blocking past the deadline; 0 means
    // the peer closed, and bytes read before a failure stay in out.
    ssize_t n = ::recv(fd, out, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void Histogram::Add(int64_t ns) {
  // Truncates to whole microseconds and clamps negatives to 0: 1,500 ns lands in bucket 1 and 2 s
  // in the last bucket, 999,999, while maxNs_ keeps the exact value.
  const size_t us = static_cast<size_t>(std::max<int64_t>(0, ns / 1000));
  ++buckets_[std::min(us, buckets_.size() - 1)];
  ++count_;
  maxNs_ = std::max(maxNs_, ns);
}

double Histogram::Percentile(double p) const {
  // The result is a bucket index in microseconds: with 10 samples and p = 0.5 the target is 5,
  // giving the bucket of the sixth smallest; with no samples no bucket passes 0, so it returns
  // 1,000,000.
  const uint64_t target = static_cast<uint64_t>(p * static_cast<double>(count_));
  uint64_t seen = 0;
  for (size_t i = 0; i < buckets_.size(); ++i) {
    seen += buckets_[i];
    if (seen > target) return static_cast<double>(i);
  }
  return static_cast<double>(buckets_.size());
}

void Histogram::Merge(const Histogram& other) {
  for (size_t i = 0; i < buckets_.size(); ++i) buckets_[i] += other.buckets_[i];
  count_ += other.count_;
  maxNs_ = std::max(maxNs_, other.maxNs_);
}

void Histogram::Clear() {
  std::fill(buckets_.begin(), buckets_.end(), 0);
  count_ = 0;
  maxNs_ = 0;
}

}  // namespace bench
