/*
 * Runs a TCP listener on 127.0.0.1. Its acceptor thread polls for connections and starts one
 * worker thread per connection, which calls the handler with the socket and closes it afterwards.
 * The destructor sets stopping_ under the mutex and wakes WaitForStop, so handlers waiting there
 * return. It then joins the acceptor and every worker before closing the listener. The static
 * helpers read and write whole messages on a handler's socket, waiting up to five seconds for each
 * piece.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listen_ = ListenOnLoopback(&port_);
  // No acceptor starts when listening failed; Port() then stays 0 and no connection ever reaches
  // the handler.
  if (listen_ >= 0) acceptor_ = std::thread([this] { Accept(); });
}

int LoopbackServer::ListenOnLoopback(unsigned* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Port zero in the zeroed address lets the system pick a free port, which getsockname then
  // reports.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    // Setting the flag under the mutex keeps a WaitForStop that has just checked it from missing
    // the notify that follows.
    stopping_ = true;
  }
  stopped_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  if (listen_ >= 0) ::close(listen_);
}

void LoopbackServer::Accept() {
  // The 50 ms poll bounds how long the destructor waits here after stopping_ is set.
  while (!stopping_) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    workers_.emplace_back([this, fd] {
      handler_(fd, *this);
      ::close(fd);
    });
  }
}

bool LoopbackServer::WaitForStop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return stopped_.wait_for(lock, timeout, [this] { return stopping_.load(); });
}

bool LoopbackServer::WriteAll(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string LoopbackServer::ReadHeaders(int fd) {
  std::string headers;
  char c;
  while (headers.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return {};
    if (::recv(fd, &c, 1, 0) != 1) return {};
    headers += c;
    // One byte per recv, so nothing past the blank line is consumed; a request body stays in the
    // socket for ReadExactly.
    if (headers.size() >= 4 && headers.compare(headers.size() - 4, 4, "\r\n\r\n") == 0) return headers;
  }
  return {};
}

std::string LoopbackServer::ReadExactly(int fd, size_t n) {
  std::string bytes(n, '\0');
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return {};
    const ssize_t r = ::recv(fd, bytes.data() + got, n - got, 0);
    if (r <= 0) return {};
    got += static_cast<size_t>(r);
  }
  return bytes;
}

std::string RequestPath(const std::string& headers) {
  const size_t start = headers.find(' ');
  if (start == std::string::npos) return {};
  const size_t end = headers.find(' ', start + 1);
  // For "GET /a HTTP/1.1" start is 3 and end is 6, giving substr(4, 2) = "/a"; without a second
  // space the rest of the text is returned.
  return headers.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

}  // namespace testing_support
