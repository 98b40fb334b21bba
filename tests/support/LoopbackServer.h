// A small TCP server on 127.0.0.1 for tests and benchmarks: each connection is
// handed to a handler on a thread of its own. A handler that must wait (a server
// that stalls) waits on Stopping(), which the destructor sets, so nothing outlives
// the server. HttpResponse builds the answers of a plain HTTP/1.1 server.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class LoopbackServer {
 public:
  using Handler = std::function<void(int fd, LoopbackServer& server)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  unsigned Port() const { return port_; }
  int Connections() const { return connections_; }

  // For handlers: waits until the server stops or the time is up; true when stopping.
  bool WaitForStop(std::chrono::milliseconds timeout);

  // A listening socket on 127.0.0.1 at a port of the system's choice, which goes
  // to *port; -1 when none could be made.
  static int ListenOnLoopback(unsigned* port);

  // Handler helpers (blocking socket).
  static bool WriteAll(int fd, const void* data, size_t size);
  // Reads up to the end of the request headers ("\r\n\r\n"); empty on close.
  static std::string ReadHeaders(int fd);
  // Reads exactly n bytes (empty on close or after 5 seconds).
  static std::string ReadExactly(int fd, size_t n);

 private:
  void Accept();

  Handler handler_;
  int listen_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::condition_variable stopped_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

// The path of a request line "GET /path HTTP/1.1".
std::string RequestPath(const std::string& headers);

}  // namespace testing_support
