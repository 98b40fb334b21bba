#include "strongbox/ServerHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/Ipv4Address.h"
#include "platform/System.h"
#include "platform/Trace.h"
#include "strongbox.h"
#include "strongbox/JoinToken.h"
#include "strongbox/KeepAlive.h"
#include "strongbox/Random.h"
#include "strongbox/RedisCluster.h"

namespace strongbox {

using eventloop::kHangUp;
using eventloop::kReadable;
using eventloop::kWritable;

namespace {

// An hour: longer waits for a first packet only help idle sockets.
constexpr uint64_t kMaxJoinTimeoutSeconds = 3600;

std::string EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// "temp/" beside the program or library this code is part of.
std::string DefaultStoragePath() {
  static const int here = 0;
  return platform::DirectoryOf(platform::ModuleFilePath(&here)) + "temp/";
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

// Accept failures that leave the connection waiting in the backlog: retrying at
// once would fail the same way.
bool IsShortOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// A listening socket on the address and port; -1 with errno set on failure.
int Listen(const std::string& address, int port) {
  sockaddr_in local{};
  if (!platform::ResolveIPv4(address, static_cast<unsigned>(port), local)) {
    errno = EADDRNOTAVAIL;
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (port != 0) {
    // A restarted server may bind again while old connections linger in TIME_WAIT;
    // a port that is actually listening is still refused.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(fd, ServerHost::kBacklog) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

ServerSettings SettingsFromEnvironment() {
  ServerSettings settings;
  settings.listenAddress = EnvironmentText(STRONGBOX_ENV_LISTEN_ADDRESS);
  settings.storagePath = EnvironmentText(STRONGBOX_ENV_STORAGE);
  settings.secretFile = EnvironmentText(STRONGBOX_ENV_SECRET_FILE);
  if (settings.storagePath.empty()) settings.storagePath = DefaultStoragePath();
  else if (settings.storagePath.back() != '/') settings.storagePath += '/';
  ServerLimits& limits = settings.limits;
  limits.maxUploadBytes =
      static_cast<uint32_t>(NumberSetting(STRONGBOX_ENV_MAX_UPLOAD, UINT32_MAX, limits.maxUploadBytes));
  limits.joinTimeoutMs = static_cast<uint32_t>(
      NumberSetting(STRONGBOX_ENV_JOIN_TIMEOUT, kMaxJoinTimeoutSeconds, limits.joinTimeoutMs / 1000) * 1000);
  return settings;
}

// ---------------------------------------------------------------- connections

ClientSocket::ClientSocket(ServerHost& host, int fd) : Connection(host.Server()), host_(host), fd_(fd) {}

ClientSocket::~ClientSocket() {
  if (fd_ >= 0) {
    host_.Loop().Unwatch(fd_);
    ::close(fd_);
  }
}

bool ClientSocket::Watch() {
  if (fd_ < 0) return false;
  // A connection the server reads no further (or not yet) is only watched for
  // its close.
  uint32_t events = reading() ? kReadable : kHangUp;
  if (!sendQueue().Empty()) events |= kWritable;
  return host_.Loop().Watch(fd_, events, this);
}

void ClientSocket::Flush() {
  SendQueue& queue = sendQueue();
  while (!queue.Empty()) {
    const ssize_t sent = ::send(fd_, queue.Pending(), queue.PendingSize(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      queue.Consume(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    // Full (the writable report resumes) or broken (reading reports the close).
    break;
  }
  Watch();
}

void ClientSocket::KeepAlive() {
  if (fd_ >= 0) EnableKeepAlive(fd_);
}

void ClientSocket::ResumeReading() { Watch(); }

int ClientSocket::DetachTransport() {
  const int fd = fd_;
  if (fd >= 0) host_.Loop().Unwatch(fd);
  fd_ = -1;
  return fd;
}

void ClientSocket::Release() {
  if (fd_ >= 0) {
    host_.Loop().Unwatch(fd_);
    ::close(fd_);
    fd_ = -1;
  }
  released_ = true;
  if (!handling_) delete this;
}

void ClientSocket::OnFileEvent(int /*fd*/, uint32_t fired) {
  handling_ = true;
  if (fired & kWritable) Flush();
  if (!released_ && (fired & (kReadable | kHangUp))) Read();
  handling_ = false;
  if (released_) delete this;
}

void ClientSocket::Read() {
  RoomServer& server = host_.Server();
  uint8_t* buffer = host_.ReadBuffer();
  // A few reads per report at most, so that one busy peer cannot starve the
  // others; what is left is reported again on the next turn.
  for (int round = 0; round < 4 && !released_; ++round) {
    const ssize_t n = ::recv(fd_, buffer, ServerHost::kReadChunk, MSG_DONTWAIT);
    if (n > 0) {
      if (processing() && server.Received(this, buffer, static_cast<size_t>(n)) != RoomServer::Next::kContinue) {
        if (!released_) Watch();  // read no further (or not yet): only its close matters now
        break;
      }
      if (static_cast<size_t>(n) < ServerHost::kReadChunk) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // a report that was only a hint
    server.PeerClosed(this);  // end of stream, or the connection failed
    break;
  }
  server.FlushQueued();
}

ListenSocket::ListenSocket(ServerHost& host, int fd) : host_(host), fd_(fd) { Accepting(true); }

ListenSocket::~ListenSocket() {
  host_.Loop().Unwatch(fd_);
  ::close(fd_);
}

std::string ListenSocket::Address() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      !inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
    return {};
  return text;
}

int ListenSocket::Port() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

void ListenSocket::Accepting(bool on) { host_.Loop().Watch(fd_, on ? kReadable : 0u, this); }

void ListenSocket::OnFileEvent(int /*fd*/, uint32_t /*fired*/) {
  for (int i = 0; i < ServerHost::kAcceptsPerTurn; ++i) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      host_.Accepted(fd);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (IsShortOfResources(errno)) host_.PauseAccepting(errno);
    return;
  }
}

// ---------------------------------------------------------------- the host

ServerHost::ServerHost(ServerSettings settings)
    : settings_(std::move(settings)), readBuffer_(new uint8_t[kReadChunk]), downloads_(loop_, settings_.downloads) {}

ServerHost::~ServerHost() { Close(); }

bool ServerHost::EnsureServer() {
  if (server_) return true;
  // A secret file that holds no usable secret (traced) makes the server serve
  // nothing rather than open rooms.
  std::optional<JoinTokenKey> tokens;
  if (!settings_.secretFile.empty()) {
    std::string error;
    std::optional<std::string> secret = ReadSecretFile(settings_.secretFile, &error);
    if (!secret) {
      platform::Trace("%s: %s\n", STRONGBOX_ENV_SECRET_FILE, error.c_str());
      return false;
    }
    tokens.emplace(std::move(*secret));
  }
  auto startDownload = [this](int fd, uint32_t size, std::string name) { StartDownload(fd, size, name); };
  if (settings_.redis) {
    // This server's name in the cluster, for this run.
    const std::optional<uint64_t> node = RandomNonZero64();
    if (!node) return false;
    auto storage = std::make_shared<StorageFolder>(settings_.storagePath, HexId(*node));
    server_ = std::make_unique<RoomServer>(std::move(storage), std::move(startDownload), settings_.limits);
    auto cluster = std::make_unique<RedisCluster>(loop_, *server_, *settings_.redis, *node);
    cluster_ = cluster.get();
    server_->UseCluster(std::move(cluster));
  } else {
    server_ = std::make_unique<RoomServer>(settings_.storagePath, std::move(startDownload), settings_.limits);
  }
  if (tokens) server_->RequireJoinTokens(std::move(*tokens));
  return true;
}

ServerHost::Members ServerHost::MemberCounts() const {
  Members members;
  if (!server_) return members;
  for (const auto& room : server_->Rooms()) {
    members.here += static_cast<int>(room->members.size());
    members.rooms += static_cast<int>(room->MemberCount());
  }
  return members;
}

bool ServerHost::ClosingBusy() const { return cluster_ && cluster_->Busy(); }

void ServerHost::StartDownload(int fd, uint32_t size, const std::string& name) {
  // Once the server stopped running, new downloads send nothing.
  if (!running_) {
    ::close(fd);
    return;
  }
  downloads_.Start(fd, size, name, *server_->Storage());
}

void ServerHost::Accepted(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto* connection = new ClientSocket(*this, fd);
  server_->Accepted(connection, platform::GetTickCount());
  if (!connection->Watch()) {
    platform::Trace("connection not watched: error %d\n", errno);
    server_->PeerClosed(connection);
  }
}

void ServerHost::PauseAccepting(int error) {
  if (!listener_ || acceptRetry_) return;
  listener_->Accepting(false);
  platform::Trace("accepting paused: error %d\n", error);
  acceptRetry_ = loop_.AddTimer(kAcceptRetryMs, [this] {
    acceptRetry_ = 0;
    if (listener_) listener_->Accepting(true);
    return eventloop::kNoMore;
  });
}

int ServerHost::StartServer(int port, int room) {
  running_ = true;
  if (!EnsureServer()) return 0;
  if (!listener_) {
    if (port < 0 || port > 65535) {
      listenError_ = EINVAL;
      return 0;
    }
    const int fd = Listen(settings_.listenAddress, port);
    if (fd < 0) {
      listenError_ = errno;
      platform::Trace("listen error:%d\n", listenError_);
      return 0;
    }
    listenError_ = 0;
    listener_ = std::make_unique<ListenSocket>(*this, fd);
    // A few sweeps per time-out, at most one a second.
    const int64_t sweep = std::clamp<uint32_t>(server_->Limits().joinTimeoutMs / 4, 100, 1000);
    pendingSweep_ = loop_.AddTimer(sweep, [this, sweep] {
      server_->ExpirePending(platform::GetTickCount());
      return sweep;
    });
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

void ServerHost::InitApp() {
  running_ = false;
  downloads_.StopAll();
}

void ServerHost::Close() {
  running_ = false;
  if (acceptRetry_) loop_.CancelTimer(acceptRetry_);
  if (pendingSweep_) loop_.CancelTimer(pendingSweep_);
  acceptRetry_ = pendingSweep_ = 0;
  listener_.reset();
  if (server_) {
    server_->CloseAll();
    server_->FlushQueued();
  }
  if (cluster_) cluster_->Shutdown();
  downloads_.StopAll();
}

}  // namespace strongbox
