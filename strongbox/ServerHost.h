// The room server on its sockets: the listening socket, the connections, the
// downloads and the timers of one RoomServer, all on one event loop that the
// host owns. Whoever makes the host runs its loop: strongboxd on its main
// thread, libstrongbox.so on a thread of its own. Everything here runs on the
// loop's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "eventloop/EventLoop.h"
#include "strongbox/Connection.h"
#include "strongbox/DownloadService.h"
#include "strongbox/Limits.h"
#include "strongbox/RedisAddress.h"
#include "strongbox/RoomServer.h"

namespace strongbox {

class ServerHost;
class RedisCluster;

// What a server is started with.
struct ServerSettings {
  std::string listenAddress;  // IPv4 address or host name; empty: all addresses
  std::string storagePath;    // ends with '/'
  // A file whose secret signs the join tokens every room then requires; empty:
  // open rooms.
  std::string secretFile;
  ServerLimits limits;
  DownloadLimits downloads;
  // With an address, the server is one of a cluster that meets in that Redis,
  // and the storage folder is the one the cluster's servers share.
  std::optional<RedisAddress> redis;
};

// The settings of the environment (STRONGBOX_* in strongbox.h) over the
// defaults; the storage folder is "temp/" beside the program or library that
// holds this code when the environment names none.
ServerSettings SettingsFromEnvironment();

// An accepted connection on the loop.
class ClientSocket final : public Connection, private eventloop::FileHandler {
 public:
  ClientSocket(ServerHost& host, int fd);
  ~ClientSocket() override;

  // Connection's transport side.
  void Flush() override;
  int DetachTransport() override;
  void Release() override;
  void KeepAlive() override;
  void ResumeReading() override;

  // Reads, or only notices the peer's close once the server reads no further;
  // false when the loop cannot watch it.
  bool Watch();

 private:
  void OnFileEvent(int fd, uint32_t fired) override;
  void Read();

  ServerHost& host_;
  int fd_;
  bool handling_ = false;  // inside OnFileEvent: Release waits for it to return
  bool released_ = false;
};

class ListenSocket final : private eventloop::FileHandler {
 public:
  explicit ListenSocket(ServerHost& host, int fd);
  ~ListenSocket();
  // The address ("a.b.c.d") and port it listens on.
  std::string Address() const;
  int Port() const;
  // Accepting on or off (off: the peers wait in the backlog).
  void Accepting(bool on);

 private:
  void OnFileEvent(int fd, uint32_t fired) override;

  ServerHost& host_;
  int fd_;
};

class ServerHost {
 public:
  // Larger than a single packet read needs, so that one read can bring many.
  static constexpr size_t kReadChunk = 64 * 1024;
  static constexpr int kBacklog = 128;
  // Out of descriptors, accepting rests this long before it is tried again; the
  // peers wait in the backlog meanwhile.
  static constexpr int kAcceptRetryMs = 250;
  // Connections one readiness report of the listening socket accepts at most,
  // so that a crowd connecting cannot hold up the relays.
  static constexpr int kAcceptsPerTurn = 64;

  explicit ServerHost(ServerSettings settings);
  // Closes everything (as Close), without deleting what the storage folder keeps
  // beyond the rooms' files.
  ~ServerHost();
  ServerHost(const ServerHost&) = delete;
  ServerHost& operator=(const ServerHost&) = delete;

  eventloop::EventLoop& Loop() { return loop_; }

  // The five operations of strongbox.h.
  int StartServer(int port, int room);
  int StopServer(int room);
  void InitApp();
  int Count() const { return server_ ? server_->Count() : 0; }
  void Close();

  // The address the next listening socket is made on.
  void SetListenAddress(std::string address) { settings_.listenAddress = std::move(address); }
  const ServerSettings& Settings() const { return settings_; }
  // The address and port listened on; "" and 0 when there is no listening socket.
  std::string ListeningAddress() const { return listener_ ? listener_->Address() : std::string(); }
  int ListeningPort() const { return listener_ ? listener_->Port() : 0; }
  // Why the last StartServer could not listen (an errno value); 0 when it could.
  int ListenError() const { return listenError_; }
  size_t DownloadsSending() const { return downloads_.Sending(); }

  // Members of this server, and of its rooms on every server of the cluster.
  struct Members {
    int here = 0;
    int rooms = 0;
  };
  Members MemberCounts() const;
  // The cluster this server is one of; nullptr for a server of its own.
  const RedisCluster* Cluster() const { return cluster_; }
  // Whether what Close told the cluster is still on its way.
  bool ClosingBusy() const;
  size_t DownloadsWaiting() const { return downloads_.Waiting(); }

  // For the sockets.
  RoomServer& Server() { return *server_; }
  uint8_t* ReadBuffer() { return readBuffer_.get(); }
  // A new connection was accepted on `fd`.
  void Accepted(int fd);
  // An accept failed for want of descriptors or memory: stop watching for new
  // connections (the report would come again at once) and retry later.
  void PauseAccepting(int error);

 private:
  // False when the server cannot be made as the settings ask.
  bool EnsureServer();
  void StartDownload(int fd, uint32_t size, const std::string& name);

  eventloop::EventLoop loop_;
  ServerSettings settings_;
  bool running_ = false;
  int listenError_ = 0;
  std::unique_ptr<uint8_t[]> readBuffer_;
  std::unique_ptr<ListenSocket> listener_;
  eventloop::TimerId acceptRetry_ = 0;
  eventloop::TimerId pendingSweep_ = 0;  // closes connections that never asked for anything
  DownloadService downloads_;
  std::unique_ptr<RoomServer> server_;
  RedisCluster* cluster_ = nullptr;  // owned by server_
};

}  // namespace strongbox
