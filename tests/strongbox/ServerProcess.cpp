/*
 * Starts test programs as children with standard input, output and error on pipes, then drives
 * them. ChildProcess spawns the program, reads its output a line at a time through a buffer and
 * writes lines to its input. Stop and Run drain both output pipes through Finish until the child
 * exits or a deadline passes, then reap it. RedisProcess runs a redis-server on a given loopback
 * port and polls it with Ask, a one-shot client that reads a single reply. ServerProcess runs
 * strongboxd on a port the server picks, learns that port from the first line it prints, then
 * exchanges one command line for one reply line.
 */
#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace strongbox::test {

namespace {

// Uses the monotonic steady clock, so deadlines built from it are unaffected by changes to the
// wall clock.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Returns the child's pid, or -1 if a pipe or the fork fails; the parent keeps the write end of
// stdin and the read ends of stdout and stderr through `in`, `out` and `err`.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int* in, int* out, int* err,
            int openFiles = 0) {
  int pin[2], pout[2], perr[2];
  // O_CLOEXEC keeps every pipe end out of the executed program; dup2 onto 0, 1 and 2 makes copies
  // without the flag, so only the standard streams survive execv.
  if (::pipe2(pin, O_CLOEXEC) || ::pipe2(pout, O_CLOEXEC) || ::pipe2(perr, O_CLOEXEC)) return -1;
  // execv needs the program name as the first argument and a null pointer at the end; the pointers
  // stay valid because the strings outlive the fork.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  // Child branch: if execv fails it exits with 127; _exit skips atexit handlers and flushing stdio
  // buffers copied from the parent.
  if (pid == 0) {
    // Soft and hard limits are set equal, so the program cannot raise its descriptor limit again.
    if (openFiles > 0) {
      const rlimit limit{static_cast<rlim_t>(openFiles), static_cast<rlim_t>(openFiles)};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::dup2(pin[0], 0);
    ::dup2(pout[1], 1);
    ::dup2(perr[1], 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pin[0]);
  ::close(pout[1]);
  ::close(perr[1]);
  *in = pin[1];
  *out = pout[0];
  *err = perr[0];
  // The parent has closed the child's pipe ends, so reads on `out` and `err` reach end of file
  // once the program closes its own copies.
  return pid;
}

// Drains both pipes until the process ends or the deadline passes.
ExitResult Finish(pid_t pid, int out, int err, int timeoutMs) {
  // Both pipes must reach end of file before waitpid is tried, so output written just before exit
  // is kept; a child still running at the deadline is killed with SIGKILL and then reaped without
  // a timeout.
  ExitResult result;
  const int64_t deadline = NowMs() + timeoutMs;
  int status = 0;
  bool outOpen = true, errOpen = true;
  while (NowMs() < deadline) {
    // A negative fd makes poll ignore that entry, so a closed pipe is not polled again; the 50 ms
    // wait lets the loop recheck the deadline and the child's exit.
    pollfd p[2] = {{outOpen ? out : -1, POLLIN, 0}, {errOpen ? err : -1, POLLIN, 0}};
    ::poll(p, 2, 50);
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts too, so a hung-up pipe is read once more to get the 0 that marks it closed;
      // a read error also marks it closed.
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
      if (n > 0) (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      else (i == 0 ? outOpen : errOpen) = false;
    }
    // If both pipes closed but the child has not yet exited, the loop keeps polling with both
    // entries ignored until it exits or time runs out.
    if (!outOpen && !errOpen && ::waitpid(pid, &status, WNOHANG) == pid) {
      result.exited = true;
      break;
    }
  }
  if (!result.exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  // Example: exit(3) gives 3; death by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::close(out);
  ::close(err);
  return result;
}

}  // namespace

// Binding port 0 makes the kernel assign a free port, which getsockname reads back; the socket is
// then closed, so the port is not held for the caller.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// A child still running when its owner is destroyed is killed and reaped, so tests leave no
// processes behind.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) Stop(SIGKILL, 5000);
}

// On failure pid_ is -1 and the destructor does nothing.
bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, int openFiles) {
  pid_ = Spawn(program, args, &in_, &out_, &err_, openFiles);
  return pid_ > 0;
}

// Lines already in pending_ are returned without reading; otherwise it polls stdout for the time
// left and appends what arrives. The newline is dropped, so "" from timeout, end of file or a read
// error looks the same as an empty line.
std::string ChildProcess::ReadLine(int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0) return {};
    pollfd p{out_, POLLIN, 0};
    // On a poll timeout the next pass finds no time left and returns ""; an interrupted poll
    // simply retries.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return {};
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

// A single write call; a short write counts as failure, and the rest is not retried.
bool ChildProcess::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Closing stdin lets a program that reads until end of input finish by itself, which is how signal
// 0 ends it.
ExitResult ChildProcess::Stop(int signal, int timeoutMs) {
  if (pid_ <= 0) return {};
  if (signal) ::kill(pid_, signal);
  ::close(in_);
  ExitResult result = Finish(pid_, out_, err_, timeoutMs);
  // Output that ReadLine buffered but never returned goes in front, so `out` holds everything
  // after the last line read.
  result.out = pending_ + result.out;
  // Marks the child as gone, so the destructor and later Stop calls do nothing.
  pid_ = -1;
  return result;
}

// Closes stdin at once so the program sees end of input; a failed spawn gives a default ExitResult
// with exited false and status -1.
ExitResult ChildProcess::Run(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
  int in, out, err;
  const pid_t pid = Spawn(program, args, &in, &out, &err);
  if (pid < 0) return {};
  ::close(in);
  return Finish(pid, out, err, timeoutMs);
}

// Tests that start no Redis share this file without naming the program.
#ifndef REDIS_SERVER_PATH
#define REDIS_SERVER_PATH "redis-server"
#endif

// The arguments keep Redis in the foreground with no snapshot and no append-only file. It then
// sends PING every 20 ms, each try allowed 500 ms, for up to 10 s until the reply is +PONG.
bool RedisProcess::Start(int port) {
  port_ = port;
  if (!child_.Start(REDIS_SERVER_PATH, {"--port", std::to_string(port), "--bind", "127.0.0.1", "--save", "",
                                        "--appendonly", "no", "--daemonize", "no", "--loglevel", "warning"}))
    return false;
  const int64_t deadline = NowMs() + 10000;
  while (NowMs() < deadline) {
    if (Ask(port, "PING", 500) == "+PONG") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits up to 10 s after the signal, then kills; a Redis never started or already stopped is left
// alone.
void RedisProcess::Stop(int signal) {
  if (child_.pid() > 0) child_.Stop(signal, 10000);
}

// Opens a new loopback connection for each call and sends the command as one inline line ending in
// CRLF.
std::string RedisProcess::Ask(int port, const std::string& command, int timeoutMs) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // A status, an error or an integer is one line; a bulk string its length, then
  // that many bytes.
  auto complete = [&answer] {
    const size_t end = answer.find("\r\n");
    if (end == std::string::npos) return false;
    // answer is non-empty here because it holds a CRLF.
    if (answer[0] != '$') return true;
    const long length = std::atol(answer.c_str() + 1);
    // Example: "$5\r\nhello\r\n" has end 2, so it is complete once its size reaches 2+2+5 = 9;
    // "$-1\r\n" is a null reply, complete with no data.
    return length < 0 || answer.size() >= end + 2 + static_cast<size_t>(length);
  };
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string line = command + "\r\n";
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      const int64_t deadline = NowMs() + timeoutMs;
      while (!complete() && NowMs() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // The wait is at least 1 ms, so a deadline just reached never becomes a zero or negative
        // poll timeout.
        if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, deadline - NowMs()))) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
      }
    }
  }
  ::close(fd);
  // Status, error and integer replies keep their type sign, as in "+PONG". A bulk string loses its
  // header and CRLF. A null bulk string, a failed connection and a timeout all give "".
  if (!complete()) return {};
  const size_t end = answer.find("\r\n");
  if (answer[0] != '$') return answer.substr(0, end);
  const long length = std::atol(answer.c_str() + 1);
  return length < 0 ? std::string() : answer.substr(end + 2, static_cast<size_t>(length));
}

bool ServerProcess::Start(const std::vector<std::string>& args, int openFiles) {
  std::vector<std::string> all = {"--listen", "127.0.0.1", "--port", "0", "--commands"};
  all.insert(all.end(), args.begin(), args.end());
  if (!child_.Start(STRONGBOXD_PATH, all, openFiles)) return false;
  listening_ = child_.ReadLine(10000);
  const std::string prefix = "strongboxd: listening on 127.0.0.1:";
  if (listening_.compare(0, prefix.size(), prefix) != 0) return false;
  port_ = std::atoi(listening_.c_str() + prefix.size());
  return port_ > 0;
}

// Pairs replies with commands by order; a reply that arrives after a timeout stays buffered and is
// returned to the next command.
std::string ServerProcess::Command(const std::string& line, int timeoutMs) {
  if (!child_.WriteLine(line)) return {};
  return child_.ReadLine(timeoutMs);
}

double ServerProcess::CpuSeconds() const {
  // In /proc/<pid>/stat the fields after the parenthesised command name are split by blanks,
  // starting with field 3. Fields 14 and 15 are user and system time in clock ticks. Example: 150
  // + 50 ticks at 100 per second gives 2.0. Returns -1 when no ')' is read.
  std::ifstream stat("/proc/" + std::to_string(pid()) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold blanks.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Sends "count" every 20 ms until the reply is exactly "count N"; each Command can itself wait up
// to 5 s, so the total may exceed timeoutMs.
bool ServerProcess::WaitForCount(int expected, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  const std::string want = "count " + std::to_string(expected);
  while (NowMs() < deadline) {
    if (Command("count") == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace strongbox::test
