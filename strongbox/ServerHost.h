// The library-wide state of libstrongbox.so: the listening socket, the room
// server with its connections (sockets of the platform layer), the download
// threads, the running flag and the storage folder. Lives on the host's event
// loop thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/AsyncSocket.h"
#include "strongbox/Connection.h"
#include "strongbox/Download.h"
#include "strongbox/RoomServer.h"

class QTimer;

namespace strongbox {

class ServerHost;

// An accepted connection.
class ClientSocket final : public platform::AsyncSocket, public Connection {
 public:
  explicit ClientSocket(ServerHost& host);

  void Flush() override;
  int DetachTransport() override { return Detach(); }
  void Release() override { platform::AsyncSocket::Destroy(this); }
  void KeepAlive() override;

 protected:
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnClose(int error) override;

 private:
  ServerHost& host_;
};

class ListenSocket final : public platform::AsyncSocket {
 public:
  explicit ListenSocket(ServerHost& host) : host_(host) {}

 protected:
  void OnAccept(int error) override;

 private:
  ServerHost& host_;
};

class ServerHost {
 public:
  // Larger than a single packet read needs, so that one read can bring many.
  static constexpr size_t kReadChunk = 64 * 1024;
  static constexpr int kBacklog = 128;
  // Out of descriptors, accepting rests this long before it is tried again; the
  // peers wait in the backlog meanwhile.
  static constexpr int kAcceptRetryMs = 250;

  static ServerHost& Instance();
  // The instance if one was made.
  static ServerHost* Existing();

  int StartServer(int port, int room);
  int StopServer(int room);
  void InitApp() { running_.store(0); }
  int Count() const { return server_ ? server_->Count() : 0; }
  void Close();
  // Stops and waits for the download threads (library unload).
  void StopDownloads();

  RoomServer& Server() { return *server_; }
  uint8_t* ReadBuffer() { return readBuffer_.get(); }

  // An accept failed for want of descriptors or memory: stop watching for new
  // connections (the notification would fire again at once) and retry later.
  void PauseAccepting();

 private:
  ServerHost();
  ~ServerHost();
  // False when the server cannot be made as the settings ask.
  bool EnsureServer();
  void ResumeAccepting();

  std::atomic<int> running_{0};
  std::unique_ptr<uint8_t[]> readBuffer_;
  std::unique_ptr<ListenSocket> listener_;
  std::unique_ptr<QTimer> acceptRetry_;
  std::unique_ptr<QTimer> pendingSweep_;  // closes connections that never asked for anything
  DownloadThreads downloads_;
  std::unique_ptr<RoomServer> server_;
};

}  // namespace strongbox
