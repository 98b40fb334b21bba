/*
 * Relays TCP connections from a loopback listening port to serverPort_ on loopback, copying bytes
 * both ways on one background thread through a single poll loop. Each accepted client gets its own
 * new connection to the server, and the two are kept together as a Pair. The client's first chunk
 * decides whether the pair counts as a download. While hold_ is set, the server side of download
 * pairs is not polled, so its reply waits unread. The destructor sets stop_, joins the thread,
 * then closes the listener; the loop closes its remaining pairs itself.
 */
#include "HoldingRelay.h"

#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace classroom {
namespace {

struct Pair {
  int client = -1;
  int server = -1;
  bool sorted = false;    // the first client byte pair was seen
  bool download = false;  // ... and it was a download request
};

}  // namespace

// If listening fails, port_ stays 0 and no thread starts; a Port() of 0 is how callers see that
// the relay is unusable.
HoldingRelay::HoldingRelay(int serverPort) : serverPort_(serverPort) {
  unsigned port = 0;
  listen_ = testing_support::LoopbackServer::ListenOnLoopback(&port);
  if (listen_ < 0) return;
  port_ = static_cast<int>(port);
  thread_ = std::thread([this] { Loop(); });
}

HoldingRelay::~HoldingRelay() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_ >= 0) ::close(listen_);
}

void HoldingRelay::Loop() {
  std::vector<Pair> pairs;
  char buffer[16384];
  while (!stop_) {
    // Slot 0 is the listener, and pair i sits at slots 1+2i (client) and 2+2i (server); the loop
    // below depends on this layout.
    std::vector<pollfd> fds{{listen_, POLLIN, 0}};
    for (const Pair& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      const bool held = p.download && hold_;
      // Events of 0 keep the slot so that the indexes still line up, while the server's data is
      // left unread.
      fds.push_back({p.server, static_cast<short>(held ? 0 : POLLIN), 0});
    }
    // The 50 ms timeout limits how long a set stop_ goes unnoticed.
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    // Pairs accepted below have no slots in this round, so they are kept without being read.
    const size_t polled = pairs.size();
    if (fds[0].revents & POLLIN) {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(serverPort_));
      if (client >= 0 && server >= 0 &&
          ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        pairs.push_back({client, server});
      } else {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
      }
    }
    std::vector<Pair> kept;
    for (size_t i = 0; i < pairs.size(); ++i) {
      Pair& p = pairs[i];
      bool open = true;
      if (i >= polled) {
        kept.push_back(p);
        continue;
      }
      if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(p.client, buffer, sizeof buffer, 0);
        if (n > 0 && !p.sorted && n >= 2) {
          p.sorted = true;
          p.download = static_cast<uint8_t>(buffer[1]) == 0x4D;
          if (p.download) ++downloads_;
        }
        // A read of zero bytes or less, or a failed write, closes both sockets of the pair.
        open = n > 0 && testing_support::LoopbackServer::WriteAll(p.server, buffer, static_cast<size_t>(n));
      }
      if (open && fds[2 + 2 * i].events != 0 && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::recv(p.server, buffer, sizeof buffer, 0);
        open = n > 0 && testing_support::LoopbackServer::WriteAll(p.client, buffer, static_cast<size_t>(n));
      }
      if (open) {
        kept.push_back(p);
      } else {
        ::close(p.client);
        ::close(p.server);
      }
    }
    pairs.swap(kept);
  }
  for (const Pair& p : pairs) {
    ::close(p.client);
    ::close(p.server);
  }
}

}  // namespace classroom
