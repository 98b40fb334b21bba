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

// "2,50,200" as numbers.
std::vector<int> ParseList(const char* text);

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
// strongboxd (`program`) on 127.0.0.1, a free port, the rooms and the storage
// folder given, and `extra` arguments; fails the program when it does not
// start. *port gets its port.
Process StartStrongboxd(const std::string& program, const std::vector<int>& rooms, const std::string& storage,
                        int* port, const std::vector<std::string>& extra = {});
// redis-server (`program`) on 127.0.0.1 and a free port, saving nothing, with
// `extra` arguments; fails the program when it does not answer PING. *port gets
// its port.
Process StartRedis(const std::string& program, const std::vector<std::string>& extra, int* port);

// One line of the child's output ("" on timeout or end).
std::string ReadLine(int fd, int timeoutMs);
// SIGTERM, then waits.
void StopProcess(Process& p);

// From /proc/<pid>/status: "VmRSS" (resident now) or "VmHWM" (peak), in KiB;
// -1 when it cannot be read.
long MemoryKiB(pid_t pid, const char* field);
// User and system processor time of a process, in seconds.
double CpuSeconds(pid_t pid);
// Time all threads of a process spent on a processor, in seconds, from the
// scheduler's nanosecond counts (/proc/PID/task/*/schedstat): precise where
// CpuSeconds counts in clock ticks.
double RunSeconds(pid_t pid);
// Threads of a process (/proc/PID/task).
size_t ThreadCount(pid_t pid);
// Keeps a process (0: this one) on one processor.
void PinTo(pid_t pid, int cpu);
// Runs a thread (0: the calling one; a process's id names its main thread) in
// the real-time FIFO class at `priority` (1 to 99), ahead of every ordinary
// process of the machine; false when not allowed (it needs CAP_SYS_NICE).
bool SetRealtime(pid_t thread, int priority);

// Raises this process's descriptor limit to `needed` (its children inherit it),
// up to the hard limit; fails the program when the hard limit is lower.
void RaiseDescriptorLimit(unsigned long needed);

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
  // Adds every latency of `other`.
  void Merge(const Histogram& other);

 private:
  std::vector<uint64_t> buckets_ = std::vector<uint64_t>(1000000);
  uint64_t count_ = 0;
  int64_t maxNs_ = 0;
};

}  // namespace bench
