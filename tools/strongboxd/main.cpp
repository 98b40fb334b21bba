// strongboxd: the classroom server program. Loads libstrongbox.so, starts the
// given rooms on one port, runs the Qt event loop, and on SIGINT or SIGTERM closes
// the server and exits 0.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "CommandLine.h"
#include "strongbox.h"
#include "strongbox/JoinToken.h"

namespace {

constexpr int kFailureExit = 1;

struct Options {
  int port = 9100;
  std::vector<int> rooms;
  std::string storage;
  std::string listen;
  std::string maxUpload;    // digits, checked; empty: the library's default
  std::string joinTimeout;  // the same
  std::string secretFile;   // empty: open rooms
  bool commands = false;
};

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

// Reads the command line into `options`. Returns the exit status when the program
// ends at once: after --help or --version, or a mistake (usage, exit status 2).
std::optional<int> ParseOptions(int argc, char** argv, Options* options) {
  tools::CommandLine line(
      "strongboxd",
      "strongboxd [--port N] [--room N]... [--storage DIR] [--listen ADDRESS] [--max-upload BYTES]\n"
      "                  [--join-timeout SECONDS] [--secret-file FILE] [--commands]",
      {
          {"port", "N", "TCP port to listen on, 0 to 65535 (default 9100; 0 picks a free one)"},
          {"room", "N", "room to serve, 0 to 65535; repeat for more rooms (default 1)"},
          {"storage", "DIR", "folder for uploaded files, created when missing\n(default: temp/ beside libstrongbox.so)"},
          {"listen", "ADDRESS", "IPv4 address to listen on (default: all addresses)"},
          {"max-upload", "BYTES", "largest upload a member may declare, 1 to 4294967295\n(default 268435456, 256 MiB)"},
          {"join-timeout", "SECONDS",
           "close connections that have not joined, linked or asked for a\ndownload after this long, 1 to 3600 (default 30)"},
          {"secret-file", "FILE",
           "admit only logins with a join token signed with the secret in FILE\n"
           "(at least 32 bytes, readable by its owner only); default: open rooms"},
          {"commands", nullptr,
           "read commands from standard input, one per line:\ncount | start ROOM [PORT] | stop ROOM | initapp | "
           "close | quit"},
      });
  if (const std::optional<int> done = line.Parse(argc, argv)) return done;

  if (line.IsSet("port")) {
    const std::string text = line.Value("port");
    if (!tools::ParseNumber(text, 0, 65535, &options->port))
      return line.Mistake("bad port \"" + text + "\" (0 to 65535)");
  }
  for (const std::string& text : line.Values("room")) {
    int room = 0;
    if (!tools::ParseNumber(text, 0, 65535, &room)) return line.Mistake("bad room \"" + text + "\" (0 to 65535)");
    options->rooms.push_back(room);
  }
  if (line.IsSet("storage")) {
    options->storage = line.Value("storage");
    if (options->storage.empty()) return line.Mistake("--storage needs a folder");
  }
  if (line.IsSet("listen")) {
    options->listen = line.Value("listen");
    in_addr address{};
    if (inet_pton(AF_INET, options->listen.c_str(), &address) != 1)
      return line.Mistake("bad listen address \"" + options->listen + "\" (an IPv4 address such as 127.0.0.1)");
  }
  if (line.IsSet("max-upload")) {
    options->maxUpload = line.Value("max-upload");
    uint32_t bytes = 0;
    if (!tools::ParseNumber<uint32_t>(options->maxUpload, 1, UINT32_MAX, &bytes))
      return line.Mistake("bad upload size \"" + options->maxUpload + "\" (1 to 4294967295 bytes)");
  }
  if (line.IsSet("join-timeout")) {
    options->joinTimeout = line.Value("join-timeout");
    int seconds = 0;
    if (!tools::ParseNumber(options->joinTimeout, 1, 3600, &seconds))
      return line.Mistake("bad join time-out \"" + options->joinTimeout + "\" (1 to 3600 seconds)");
  }
  if (line.IsSet("secret-file")) {
    options->secretFile = line.Value("secret-file");
    std::string error;
    if (options->secretFile.empty()) return line.Mistake("--secret-file needs a file");
    // Checked here, so that a server never starts with open rooms by mistake.
    if (!strongbox::ReadSecretFile(options->secretFile, &error)) {
      std::fprintf(stderr, "strongboxd: %s\n", error.c_str());
      return tools::kUsageExit;
    }
  }
  options->commands = line.IsSet("commands");
  if (options->rooms.empty()) options->rooms.push_back(1);
  return std::nullopt;
}

// The address and port the library listens on: the one listening TCP socket of
// this process.
bool FindListeningSocket(std::string* address, int* port) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return false;
  bool found = false;
  while (dirent* entry = ::readdir(fds)) {
    int fd = 0;
    if (!tools::ParseNumber(entry->d_name, 0, 1 << 30, &fd) || fd == ::dirfd(fds)) continue;
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
      continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    *address = text;
    *port = ntohs(local.sin_port);
    found = true;
    break;
  }
  ::closedir(fds);
  return found;
}

// Why the port could not be taken, found by trying it ourselves.
std::string ListenFailure(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  if (address.empty()) local.sin_addr.s_addr = htonl(INADDR_ANY);
  else inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  std::string reason = "the server library refused it";
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 1) != 0)
    reason = std::strerror(errno);
  ::close(fd);
  return reason;
}

std::string DefaultStorage() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&Sbx_StartServer), &info) == 0 || !info.dli_fname)
    return "temp/ beside libstrongbox.so";
  std::error_code error;
  std::filesystem::path library = std::filesystem::canonical(info.dli_fname, error);
  if (error) library = info.dli_fname;
  return (library.parent_path() / "temp").string() + "/";
}

// Standard input commands, for operators and tests.
class CommandReader {
 public:
  CommandReader(const Options& options, QCoreApplication& app) : options_(options), app_(app) {
    ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    notifier_ = new QSocketNotifier(0, QSocketNotifier::Read, &app);
    QObject::connect(notifier_, &QSocketNotifier::activated, [this] { OnReadable(); });
  }

 private:
  void OnReadable() {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(0, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) notifier_->setEnabled(false);  // end of input: keep serving
      break;
    }
    size_t end;
    while ((end = buffer_.find('\n')) != std::string::npos) {
      const std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      Run(line);
    }
  }

  void Run(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    if (words.empty()) return;
    const std::string& verb = words[0];
    int room = 0, port = options_.port;
    if (verb == "count" && words.size() == 1) {
      std::printf("count %d\n", Sbx_Count());
    } else if (verb == "start" && (words.size() == 2 || words.size() == 3) &&
               tools::ParseNumber(words[1], 0, 65535, &room) &&
               (words.size() == 2 || tools::ParseNumber(words[2], 0, 65535, &port))) {
      std::printf("start %d %d\n", room, Sbx_StartServer(port, room));
    } else if (verb == "stop" && words.size() == 2 && tools::ParseNumber(words[1], 0, 65535, &room)) {
      std::printf("stop %d %d\n", room, Sbx_StopServer(room));
    } else if (verb == "initapp" && words.size() == 1) {
      Sbx_InitApp();
      std::printf("initapp\n");
    } else if (verb == "close" && words.size() == 1) {
      Sbx_Close();
      std::printf("close\n");
    } else if (verb == "quit" && words.size() == 1) {
      Sbx_Close();
      std::printf("quit\n");
      app_.exit(0);
    } else {
      std::printf("error unknown command: %s\n", line.c_str());
    }
    std::fflush(stdout);
  }

  const Options& options_;
  QCoreApplication& app_;
  QSocketNotifier* notifier_;
  std::string buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> done = ParseOptions(argc, argv, &options)) return *done;

  if (!options.storage.empty()) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(options.storage, error);
    if (!error) std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
      std::fprintf(stderr, "strongboxd: cannot use storage folder %s: %s\n", options.storage.c_str(),
                   error ? error.message().c_str() : "not a folder");
      return kFailureExit;
    }
    ::setenv(STRONGBOX_ENV_STORAGE, (folder.string() + "/").c_str(), 1);
  }
  if (!options.listen.empty()) ::setenv(STRONGBOX_ENV_LISTEN_ADDRESS, options.listen.c_str(), 1);
  if (!options.maxUpload.empty()) ::setenv(STRONGBOX_ENV_MAX_UPLOAD, options.maxUpload.c_str(), 1);
  if (!options.joinTimeout.empty()) ::setenv(STRONGBOX_ENV_JOIN_TIMEOUT, options.joinTimeout.c_str(), 1);
  if (!options.secretFile.empty()) ::setenv(STRONGBOX_ENV_SECRET_FILE, options.secretFile.c_str(), 1);

  QCoreApplication app(argc, argv);

  if (::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    std::perror("strongboxd: pipe");
    return kFailureExit;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&app] {
    char drain[16];
    while (::read(g_signalPipe[0], drain, sizeof drain) > 0) {
    }
    Sbx_Close();
    std::printf("strongboxd: stopped\n");
    std::fflush(stdout);
    app.exit(0);
  });

  const char* listenSetting = std::getenv(STRONGBOX_ENV_LISTEN_ADDRESS);
  const std::string requested = listenSetting ? listenSetting : "";
  for (int room : options.rooms) {
    if (!Sbx_StartServer(options.port, room)) {
      std::fprintf(stderr, "strongboxd: cannot listen on %s:%d: %s\n",
                   requested.empty() ? "0.0.0.0" : requested.c_str(), options.port,
                   ListenFailure(requested, options.port).c_str());
      Sbx_Close();
      return kFailureExit;
    }
  }

  std::string address = requested.empty() ? "0.0.0.0" : requested;
  int port = options.port;
  FindListeningSocket(&address, &port);
  const char* storage = std::getenv(STRONGBOX_ENV_STORAGE);
  std::string rooms;
  for (int room : options.rooms) rooms += (rooms.empty() ? "" : " ") + std::to_string(room);
  std::printf("strongboxd: listening on %s:%d, rooms %s, storage %s%s\n", address.c_str(), port, rooms.c_str(),
              storage && *storage ? storage : DefaultStorage().c_str(),
              options.secretFile.empty() ? "" : ", join tokens required");
  std::fflush(stdout);

  std::unique_ptr<CommandReader> commands;
  if (options.commands) commands = std::make_unique<CommandReader>(options, app);
  return app.exec();
}
