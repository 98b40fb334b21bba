#include "strongbox/ServerHost.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/System.h"
#include "platform/Trace.h"
#include "strongbox.h"
#include "strongbox/KeepAlive.h"

namespace strongbox {

namespace {

ServerHost* g_host = nullptr;

// An hour: longer waits for a first packet only help idle sockets.
constexpr uint64_t kMaxJoinTimeoutSeconds = 3600;

std::string EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The storage folder, with a trailing '/': the setting, or "temp/" beside this
// library.
std::string StoragePath() {
  std::string folder = EnvironmentText(STRONGBOX_ENV_STORAGE);
  if (folder.empty()) {
    folder = platform::DirectoryOf(platform::ModuleFilePath(reinterpret_cast<const void*>(&Sbx_StartServer)));
    folder += "temp/";
  } else if (folder.back() != '/') {
    folder += '/';
  }
  return folder;
}

// A whole decimal setting from 1 to `most`; `fallback` when unset or not one.
uint64_t NumberSetting(const char* name, uint64_t most, uint64_t fallback) {
  const std::string text = EnvironmentText(name);
  if (text.empty()) return fallback;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > most) {
      value = 0;
      break;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value == 0 || value > most) {
    platform::Trace("%s=%s ignored (1 to %llu)\n", name, text.c_str(), static_cast<unsigned long long>(most));
    return fallback;
  }
  return value;
}

ServerLimits LimitsFromEnvironment() {
  ServerLimits limits;
  limits.maxUploadBytes =
      static_cast<uint32_t>(NumberSetting(STRONGBOX_ENV_MAX_UPLOAD, UINT32_MAX, limits.maxUploadBytes));
  limits.joinTimeoutMs = static_cast<uint32_t>(
      NumberSetting(STRONGBOX_ENV_JOIN_TIMEOUT, kMaxJoinTimeoutSeconds, limits.joinTimeoutMs / 1000) * 1000);
  return limits;
}

// The join tokens of STRONGBOX_SECRET_FILE. False (traced) when the setting names
// a file that holds no usable secret: the server then serves nothing rather than
// open rooms.
bool TokensFromEnvironment(std::optional<JoinTokenKey>* tokens) {
  const std::string path = EnvironmentText(STRONGBOX_ENV_SECRET_FILE);
  if (path.empty()) return true;
  std::string error;
  std::optional<std::string> secret = ReadSecretFile(path, &error);
  if (!secret) {
    platform::Trace("%s: %s\n", STRONGBOX_ENV_SECRET_FILE, error.c_str());
    return false;
  }
  tokens->emplace(std::move(*secret));
  return true;
}

// Accept failures that leave the connection waiting in the backlog: retrying at
// once would fail the same way.
bool IsShortOfResources(int error) {
  return error == platform::kSocketTooManyOpen || error == platform::kSocketNoBuffers ||
         error == platform::SocketErrorCode(ENFILE) || error == platform::SocketErrorCode(ENOMEM);
}

}  // namespace

ClientSocket::ClientSocket(ServerHost& host) : Connection(host.Server()), host_(host) {}

void ClientSocket::Flush() {
  SendQueue& queue = sendQueue();
  while (!queue.Empty()) {
    const int size = static_cast<int>(queue.PendingSize());
    const int sent = Send(queue.Pending(), size);
    if (sent <= 0) return;  // the writable notification resumes; a broken socket reports its close
    queue.Consume(static_cast<size_t>(sent));
    if (sent < size) return;
  }
}

void ClientSocket::KeepAlive() { EnableKeepAlive(Handle()); }

void ClientSocket::OnReceive(int /*error*/) {
  RoomServer& server = host_.Server();
  uint8_t* buffer = host_.ReadBuffer();
  // A few reads per notification at most, so that one busy peer cannot starve the
  // others; what is left makes the socket readable again.
  for (int round = 0; round < 4; ++round) {
    const int n = Receive(buffer, static_cast<int>(ServerHost::kReadChunk));
    if (n <= 0) break;
    if (server.Received(this, buffer, static_cast<size_t>(n)) == RoomServer::Next::kStop) {
      // Processed no further (or already freed): reading stays off.
      server.FlushQueued();
      return;
    }
    if (static_cast<size_t>(n) < ServerHost::kReadChunk) break;
  }
  AsyncSelect(FD_ALL_EVENTS);
  server.FlushQueued();
}

void ClientSocket::OnSend(int /*error*/) { Flush(); }

void ClientSocket::OnClose(int /*error*/) {
  RoomServer& server = host_.Server();
  server.PeerClosed(this);
  server.FlushQueued();
}

void ListenSocket::OnAccept(int /*error*/) {
  auto* connection = new ClientSocket(host_);
  if (!Accept(*connection)) {
    const int error = LastError();
    delete connection;
    if (IsShortOfResources(error)) host_.PauseAccepting();
    return;
  }
  host_.Server().Accepted(connection, platform::GetTickCount());
}

ServerHost::ServerHost() : readBuffer_(new uint8_t[kReadChunk]), downloads_(running_) {}

ServerHost::~ServerHost() = default;

ServerHost& ServerHost::Instance() {
  // Never destroyed: its sockets belong to the host's event loop, which may be gone
  // when the library is unloaded. Downloads are stopped at unload (see below).
  if (!g_host) g_host = new ServerHost();
  return *g_host;
}

ServerHost* ServerHost::Existing() { return g_host; }

bool ServerHost::EnsureServer() {
  if (server_) return true;
  std::optional<JoinTokenKey> tokens;
  if (!TokensFromEnvironment(&tokens)) return false;
  server_ = std::make_unique<RoomServer>(
      StoragePath(),
      [this](int fd, uint32_t size, std::string name) { downloads_.Start(fd, size, std::move(name), server_->Storage()); },
      LimitsFromEnvironment());
  if (tokens) server_->RequireJoinTokens(std::move(*tokens));
  pendingSweep_ = std::make_unique<QTimer>();
  // A few sweeps per time-out, at most one a second.
  pendingSweep_->setInterval(static_cast<int>(std::clamp<uint32_t>(server_->Limits().joinTimeoutMs / 4, 100, 1000)));
  QObject::connect(pendingSweep_.get(), &QTimer::timeout, [this] {
    if (server_) server_->ExpirePending(platform::GetTickCount());
  });
  acceptRetry_ = std::make_unique<QTimer>();
  acceptRetry_->setSingleShot(true);
  acceptRetry_->setInterval(kAcceptRetryMs);
  QObject::connect(acceptRetry_.get(), &QTimer::timeout, [this] { ResumeAccepting(); });
  return true;
}

void ServerHost::PauseAccepting() {
  if (!listener_ || !acceptRetry_ || acceptRetry_->isActive()) return;
  listener_->AsyncSelect(platform::AsyncSocket::FD_ALL_EVENTS & ~platform::AsyncSocket::FD_ACCEPT);
  platform::Trace("accepting paused: error %d\n", listener_->LastError());
  acceptRetry_->start();
}

void ServerHost::ResumeAccepting() {
  if (listener_) listener_->AsyncSelect(platform::AsyncSocket::FD_ALL_EVENTS);
}

int ServerHost::StartServer(int port, int room) {
  running_.store(1);
  if (!QCoreApplication::instance()) {
    platform::Trace("Sbx_StartServer: no event loop\n");
    return 0;
  }
  if (!EnsureServer()) return 0;
  if (!listener_) {
    if (port < 0 || port > 65535) return 0;
    auto listener = std::make_unique<ListenSocket>(*this);
    const std::string address = EnvironmentText(STRONGBOX_ENV_LISTEN_ADDRESS);
    if (!listener->Create(static_cast<unsigned>(port), platform::AsyncSocket::FD_ALL_EVENTS, address)) {
      platform::Trace("listen socket error:%d\n", listener->LastError());
      return 0;
    }
    if (!listener->Listen(kBacklog)) {
      platform::Trace("listen error:%d\n", listener->LastError());
      return 0;
    }
    listener_ = std::move(listener);
    pendingSweep_->start();
  }
  server_->AddRoom(room);
  return 1;
}

int ServerHost::StopServer(int room) {
  if (!server_) return 0;
  const bool stopped = server_->StopRoom(room);
  server_->FlushQueued();
  return stopped ? 1 : 0;
}

void ServerHost::Close() {
  running_.store(0);
  if (acceptRetry_) acceptRetry_->stop();
  if (pendingSweep_) pendingSweep_->stop();
  listener_.reset();
  if (server_) {
    server_->CloseAll();
    server_->FlushQueued();
  }
  downloads_.JoinAll();
}

void ServerHost::StopDownloads() {
  running_.store(0);
  downloads_.JoinAll();
}

namespace {
// A host that unloads the library without Sbx_Close must not leave a download
// thread running in unmapped code.
struct UnloadGuard {
  ~UnloadGuard() {
    if (ServerHost* host = ServerHost::Existing()) host->StopDownloads();
  }
} g_unloadGuard;
}  // namespace

}  // namespace strongbox
