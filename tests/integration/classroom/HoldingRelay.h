// A TCP relay on 127.0.0.1 in front of a server, for tests that must catch a
// download in the middle: connections are passed through both ways, except that
// the server's answer to a raw download request (a connection whose first packet
// is 0x4D) is held back while downloads are held.
#pragma once

#include <atomic>
#include <thread>

namespace classroom {

class HoldingRelay {
 public:
  explicit HoldingRelay(int serverPort);
  ~HoldingRelay();
  HoldingRelay(const HoldingRelay&) = delete;
  HoldingRelay& operator=(const HoldingRelay&) = delete;

  int Port() const { return port_; }
  void HoldDownloads(bool hold) { hold_ = hold; }
  // Download connections seen so far.
  int Downloads() const { return downloads_; }

 private:
  void Loop();

  int serverPort_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> hold_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> downloads_{0};
  std::thread thread_;
};

}  // namespace classroom
