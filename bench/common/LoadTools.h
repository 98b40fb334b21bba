// What the load generators share: a child server process and its memory,
// blocking loopback clients with timeouts, and a latency histogram.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Monotonic nanoseconds.
int64_t NowNs();

// Prints "<program>: <what>" and exits 1.
[[noreturn]] void Fail(const std::string& what);
// The program name Fail() prints.
void SetProgramName(const char* name);

struct Process {
  pid_t pid = -1;
  int out = -1;  // standard output, for the start line
};

// Starts args[0] with standard input from /dev/null and standard output on a pipe.
Process Spawn(const std::vector<std::string>& args);
// One line of the child's output ("" on timeout or end).
std::string ReadLine(int fd, int timeoutMs);
// SIGTERM, then waits.
void StopProcess(Process& p);

// From /proc/<pid>/status: "VmRSS" (resident now) or "VmHWM" (peak), in KiB;
// -1 when it cannot be read.
long MemoryKiB(pid_t pid, const char* field);
// User and system processor time of a process, in seconds.
double CpuSeconds(pid_t pid);

int FreePort();
// A blocking TCP connection to 127.0.0.1:port with TCP_NODELAY; -1 on failure.
int ConnectTo(int port);
// Writes everything or fails the program.
void WriteAll(int fd, const uint8_t* data, size_t size);
// Reads exactly `size` bytes; false on timeout or close.
bool ReadExact(int fd, uint8_t* out, size_t size, int timeoutMs = 5000);

// Delivery latencies in microseconds, from 1 us to 1 s (later ones count as 1 s).
class Histogram {
 public:
  void Add(int64_t ns);
  double Percentile(double p) const;
  uint64_t Count() const { return count_; }
  double MaxUs() const { return static_cast<double>(maxNs_) / 1000.0; }
  void Clear();

 private:
  std::vector<uint64_t> buckets_ = std::vector<uint64_t>(1000000);
  uint64_t count_ = 0;
  int64_t maxNs_ = 0;
};

}  // namespace bench
