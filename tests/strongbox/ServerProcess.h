// A real strongboxd process for the integration tests: listens on 127.0.0.1 on a
// port of its own choosing, takes commands on standard input.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace strongbox::test {

// A port on 127.0.0.1 that nothing listens on (0 when none could be had).
int FreeLoopbackPort();

struct ExitResult {
  bool exited = false;  // false: still running after the timeout (then killed)
  int status = -1;      // exit code, or 128 + signal
  std::string out, err;
};

// A child program with its standard streams on pipes.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // `openFiles` > 0 limits the child's descriptors (soft and hard).
  bool Start(const std::string& program, const std::vector<std::string>& args, int openFiles = 0);
  pid_t pid() const { return pid_; }
  // The next line of its standard output ("" on timeout or end).
  std::string ReadLine(int timeoutMs);
  bool WriteLine(const std::string& line);
  // Sends the signal (0: none) and waits for the end; kills it after the timeout.
  ExitResult Stop(int signal, int timeoutMs = 10000);

  // Runs the program to its end.
  static ExitResult Run(const std::string& program, const std::vector<std::string>& args,
                        int timeoutMs = 10000);

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string pending_;
};

// A redis-server of the test's own on 127.0.0.1, saving nothing.
class RedisProcess {
 public:
  ~RedisProcess() { Stop(SIGKILL); }
  // On `port` (so that it can be started again on the same one); waits until
  // it answers.
  bool Start(int port);
  // Ends it; SIGKILL loses everything at once, as a crash would.
  void Stop(int signal = SIGTERM);
  int port() const { return port_; }
  bool Running() const { return child_.pid() > 0; }
  // Sends one inline command and returns the answer: its line, or the bulk
  // string's bytes ("" on timeout).
  static std::string Ask(int port, const std::string& command, int timeoutMs = 2000);

 private:
  ChildProcess child_;
  int port_ = 0;
};

class ServerProcess {
 public:

  // Starts strongboxd with `--listen 127.0.0.1 --port 0 --commands` and `args`,
  // and waits for its listening line. `openFiles` > 0 limits its descriptors.
  bool Start(const std::vector<std::string>& args, int openFiles = 0);
  int port() const { return port_; }
  pid_t pid() const { return child_.pid(); }
  const std::string& listeningLine() const { return listening_; }

  // Sends a command line and returns the reply line ("" on timeout).
  std::string Command(const std::string& line, int timeoutMs = 5000);
  // Polls "count" until it answers `expected`.
  bool WaitForCount(int expected, int timeoutMs = 5000);

  // Processor time the process has used so far (user and system), in seconds.
  double CpuSeconds() const;

  // Sends the signal and waits for the process to end.
  ExitResult Stop(int signal, int timeoutMs = 10000) { return child_.Stop(signal, timeoutMs); }

  // Runs strongboxd with exactly `args` to its end.
  static ExitResult Run(const std::vector<std::string>& args, int timeoutMs = 10000) {
    return ChildProcess::Run(STRONGBOXD_PATH, args, timeoutMs);
  }

 private:
  ChildProcess child_;
  int port_ = 0;
  std::string listening_;
};

}  // namespace strongbox::test
