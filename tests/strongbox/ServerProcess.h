// A real strongboxd process for the integration tests: listens on 127.0.0.1 on a
// port of its own choosing, takes commands on standard input.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace strongbox::test {

struct ExitResult {
  bool exited = false;  // false: still running after the timeout (then killed)
  int status = -1;      // exit code, or 128 + signal
  std::string out, err;
};

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts strongboxd with `--listen 127.0.0.1 --port 0 --commands` and `args`,
  // and waits for its listening line.
  bool Start(const std::vector<std::string>& args);
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& listeningLine() const { return listening_; }

  // Sends a command line and returns the reply line ("" on timeout).
  std::string Command(const std::string& line, int timeoutMs = 5000);
  // Polls "count" until it answers `expected`.
  bool WaitForCount(int expected, int timeoutMs = 5000);

  // Sends the signal and waits for the process to end.
  ExitResult Stop(int signal, int timeoutMs = 10000);

  // Runs strongboxd with exactly `args` to its end.
  static ExitResult Run(const std::vector<std::string>& args, int timeoutMs = 10000);

 private:
  std::string ReadLine(int timeoutMs);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int port_ = 0;
  std::string listening_;
  std::string pending_;
};

}  // namespace strongbox::test
