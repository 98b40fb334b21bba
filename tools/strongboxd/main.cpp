// strongboxd: the classroom server program. Starts the given rooms on one port
// and runs the server's event loop on its main thread (the server is the one of
// libstrongbox.so, linked in); on SIGINT or SIGTERM it closes the server and
// exits 0. No Qt.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "eventloop/EventLoop.h"
#include "strongbox/JoinToken.h"
#include "strongbox/RedisAddress.h"
#include "strongbox/RedisCluster.h"
#include "strongbox/ServerHost.h"

namespace {

// Runtime failures exit with 1; mistakes on the command line use tools::kUsageExit instead.
constexpr int kFailureExit = 1;

// Zero or empty fields mean "keep what SettingsFromEnvironment gave", which is why 0 is refused
// for max-upload and join-timeout.
struct Options {
  int port = 9100;
  std::vector<int> rooms;
  std::string storage;
  std::string listen;
  uint32_t maxUpload = 0;    // 0: the default
  int joinTimeoutSeconds = 0;  // the same
  std::string secretFile;      // empty: open rooms
  std::optional<strongbox::RedisAddress> redis;  // none: a server of its own
  bool commands = false;
};

// The self-pipe: OnSignal writes to [1], SignalWatch watches [0]; both stay -1 until main opens
// the pipe.
int g_signalPipe[2] = {-1, -1};

// Does nothing but write one byte, which is async-signal-safe; errno is saved and restored because
// write may change it under the interrupted code. The pipe is non-blocking, so a full pipe drops
// the byte instead of hanging the handler, and one pending byte is enough to wake the loop.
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
      "                  [--join-timeout SECONDS] [--secret-file FILE] [--redis redis://HOST:PORT[/DB]]\n"
      "                  [--commands]",
      {
          {"port", "N", "TCP port to listen on, 0 to 65535 (default 9100; 0 picks a free one)"},
          {"room", "N", "room to serve, 0 to 65535; repeat for more rooms (default 1)"},
          {"storage", "DIR", "folder for uploaded files, created when missing\n(default: temp/ beside strongboxd)"},
          {"listen", "ADDRESS", "IPv4 address to listen on (default: all addresses)"},
          {"max-upload", "BYTES", "largest upload a member may declare, 1 to 4294967295\n(default 268435456, 256 MiB)"},
          {"join-timeout", "SECONDS",
           "close connections that have not joined, linked or asked for a\ndownload after this long, 1 to 3600 (default 30)"},
          {"secret-file", "FILE",
           "admit only logins with a join token signed with the secret in FILE\n"
           "(at least 32 bytes, readable by its owner only); default: open rooms"},
          {"redis", "URL",
           "be one server of a cluster that meets in this Redis (7 or later);\n"
           "--storage must then be the folder every server of the cluster shares"},
          {"commands", nullptr,
           "read commands from standard input, one per line:\ncount | start ROOM [PORT] | stop ROOM | initapp | "
           "close | quit"},
      });
  if (const std::optional<int> done = line.Parse(argc, argv)) return done;

  // Without --port, 9100 stays; port 0 lets the system pick one, which the start-up line reports
  // through ListeningPort.
  if (line.IsSet("port")) {
    const std::string text = line.Value("port");
    if (!tools::ParseNumber(text, 0, 65535, &options->port))
      return line.Mistake("bad port \"" + text + "\" (0 to 65535)");
  }
  // Each --room adds one entry in command-line order; duplicates are not removed here.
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
    // inet_pton only validates; the text itself is what goes into the settings.
    in_addr address{};
    if (inet_pton(AF_INET, options->listen.c_str(), &address) != 1)
      return line.Mistake("bad listen address \"" + options->listen + "\" (an IPv4 address such as 127.0.0.1)");
  }
  if (line.IsSet("max-upload")) {
    const std::string text = line.Value("max-upload");
    // The explicit uint32_t instantiation lets the full range up to 4294967295 parse; 0 is refused
    // because it means "default".
    if (!tools::ParseNumber<uint32_t>(text, 1, UINT32_MAX, &options->maxUpload))
      return line.Mistake("bad upload size \"" + text + "\" (1 to 4294967295 bytes)");
  }
  if (line.IsSet("join-timeout")) {
    const std::string text = line.Value("join-timeout");
    if (!tools::ParseNumber(text, 1, 3600, &options->joinTimeoutSeconds))
      return line.Mistake("bad join time-out \"" + text + "\" (1 to 3600 seconds)");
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
  if (line.IsSet("redis")) {
    std::string error;
    options->redis = strongbox::ParseRedisAddress(line.Value("redis"), &error);
    if (!options->redis) return line.Mistake("bad Redis address \"" + line.Value("redis") + "\": " + error);
  }
  options->commands = line.IsSet("commands");
  // The default room is added only after parsing, so any --room replaces it rather than joining
  // it.
  if (options->rooms.empty()) options->rooms.push_back(1);
  return std::nullopt;
}

// Ends the loop once the cluster has heard that this server's members left
// (at most two seconds); at once for a server of its own.
void StopWhenClosed(strongbox::ServerHost& host) {
  // Polls every 10 ms for at most 2000 ms, which is at most 200 timer runs.
  constexpr int kStepMs = 10;
  constexpr int kMostMs = 2000;
  if (!host.ClosingBusy()) {
    host.Loop().Stop();
    return;
  }
  // The counter is shared with the timer's lambda so it outlives this function; `host` is captured
  // by reference and lives in main until the loop ends.
  auto waited = std::make_shared<int>(0);
  host.Loop().AddTimer(kStepMs, [&host, waited]() -> int64_t {
    *waited += kStepMs;
    // Returning kStepMs re-arms the timer. If closing stays busy for 35 ms, the timer fires at 10,
    // 20, 30 and 40 ms, and stops the loop at 40.
    if (host.ClosingBusy() && *waited < kMostMs) return kStepMs;
    host.Loop().Stop();
    return eventloop::kNoMore;
  });
}

// Standard input commands, for operators and tests; they do what the exports
// of strongbox.h of the same names do.
class CommandReader final : public eventloop::FileHandler {
 public:
  // Standard input is made non-blocking so that OnFileEvent can read until nothing is left without
  // stalling the event loop.
  CommandReader(const Options& options, strongbox::ServerHost& host) : options_(options), host_(host) {
    ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    // A file cannot be watched, and need not be: read it whole now.
    if (!host_.Loop().Watch(0, eventloop::kReadable, this)) OnFileEvent(0, eventloop::kReadable);
  }
  ~CommandReader() { host_.Loop().Unwatch(0); }
  // main checks this after construction: a file read whole in the constructor may already hold
  // "quit", and then the loop is never run.
  bool QuitAsked() const { return quit_; }

 private:
  // Drains standard input into buffer_ until read would block, fails or hits end of input, then
  // runs each complete line; a trailing partial line waits in buffer_ for the next event.
  void OnFileEvent(int /*fd*/, uint32_t /*fired*/) override {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(0, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // Any other read error, such as EAGAIN once the input is empty, just ends the drain and
      // leaves the watch in place.
      if (n == 0) host_.Loop().Unwatch(0);  // end of input: keep serving
      break;
    }
    size_t end;
    // Once quit has been asked for, later lines are left unrun.
    while (!quit_ && (end = buffer_.find('\n')) != std::string::npos) {
      const std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      Run(line);
    }
  }

  // Splits on spaces, tabs and carriage returns, so lines ending in CRLF parse the same. Each
  // command answers with one line that starts with its verb, and anything malformed gets an error
  // line.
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
    // A port left out of "start" falls back to the --port value, so "start 5" serves room 5 beside
    // the others.
    int room = 0, port = options_.port;
    if (verb == "count" && words.size() == 1) {
      // In a cluster also the members here and those of these rooms everywhere.
      if (const strongbox::RedisCluster* cluster = host_.Cluster()) {
        const strongbox::ServerHost::Members members = host_.MemberCounts();
        std::printf("count %d members %d cluster %d redis %s\n", host_.Count(), members.here, members.rooms,
                    cluster->Connected() ? "up" : "down");
      } else {
        std::printf("count %d\n", host_.Count());
      }
    } else if (verb == "start" && (words.size() == 2 || words.size() == 3) &&
               tools::ParseNumber(words[1], 0, 65535, &room) &&
               (words.size() == 2 || tools::ParseNumber(words[2], 0, 65535, &port))) {
      // The second number printed is StartServer's result for that room and port.
      std::printf("start %d %d\n", room, host_.StartServer(port, room));
    } else if (verb == "stop" && words.size() == 2 && tools::ParseNumber(words[1], 0, 65535, &room)) {
      std::printf("stop %d %d\n", room, host_.StopServer(room));
    } else if (verb == "initapp" && words.size() == 1) {
      host_.InitApp();
      std::printf("initapp\n");
    } else if (verb == "close" && words.size() == 1) {
      host_.Close();
      std::printf("close\n");
    } else if (verb == "quit" && words.size() == 1) {
      // Closes the server like "close", then ends the loop once the cluster has caught up.
      host_.Close();
      std::printf("quit\n");
      quit_ = true;
      StopWhenClosed(host_);
    } else {
      // The whole line is echoed, so a tool can match the error to what it sent.
      std::printf("error unknown command: %s\n", line.c_str());
    }
    // Flushed after each reply because a pipe makes stdout fully buffered and a tool waits for
    // every answer.
    std::fflush(stdout);
  }

  // A reference to main's Options, which outlive the reader.
  const Options& options_;
  strongbox::ServerHost& host_;
  std::string buffer_;
  bool quit_ = false;
};

// SIGINT and SIGTERM arrive as a byte on the signal pipe.
class SignalWatch final : public eventloop::FileHandler {
 public:
  explicit SignalWatch(strongbox::ServerHost& host) : host_(host) {
    host_.Loop().Watch(g_signalPipe[0], eventloop::kReadable, this);
  }
  ~SignalWatch() { host_.Loop().Unwatch(g_signalPipe[0]); }

 private:
  void OnFileEvent(int /*fd*/, uint32_t /*fired*/) override {
    char drain[16];
    // Reads until the non-blocking pipe is empty, so several signals that arrived together lead to
    // a single close.
    while (::read(g_signalPipe[0], drain, sizeof drain) > 0) {
    }
    host_.Close();
    std::printf("strongboxd: stopped\n");
    std::fflush(stdout);
    StopWhenClosed(host_);
  }

  strongbox::ServerHost& host_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> done = ParseOptions(argc, argv, &options)) return *done;

  // The environment's settings (strongbox.h), then the options over them.
  strongbox::ServerSettings settings = strongbox::SettingsFromEnvironment();
  // The folder is made absolute and created when missing; an error at any step, or a path that is
  // not a folder, stops start-up.
  if (!options.storage.empty()) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(options.storage, error);
    if (!error) std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
      std::fprintf(stderr, "strongboxd: cannot use storage folder %s: %s\n", options.storage.c_str(),
                   error ? error.message().c_str() : "not a folder");
      return kFailureExit;
    }
    // Stored with a trailing slash.
    settings.storagePath = folder.string() + "/";
  }
  if (!options.listen.empty()) settings.listenAddress = options.listen;
  if (options.maxUpload) settings.limits.maxUploadBytes = options.maxUpload;
  // Seconds become milliseconds: 30 gives 30000, and the largest, 3600, gives 3600000, well inside
  // uint32_t.
  if (options.joinTimeoutSeconds) settings.limits.joinTimeoutMs = static_cast<uint32_t>(options.joinTimeoutSeconds) * 1000;
  if (!options.secretFile.empty()) settings.secretFile = options.secretFile;
  // Assigned whether set or not, so without --redis the server runs on its own whatever
  // settings.redis held before.
  settings.redis = options.redis;

  // The pipe exists before the handlers are installed, so OnSignal never writes to -1; O_CLOEXEC
  // keeps it out of child processes.
  if (::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    std::perror("strongboxd: pipe");
    return kFailureExit;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls that a signal interrupts resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A peer that vanishes makes a send or sendfile fail instead.
  ::signal(SIGPIPE, SIG_IGN);

  // SignalWatch needs the host's loop, so it is made right after the host and before any room
  // starts.
  strongbox::ServerHost host(settings);
  SignalWatch signals(host);
  const std::string requested = settings.listenAddress;
  for (int room : options.rooms) {
    if (!host.StartServer(options.port, room)) {
      // A listen error of 0 means no socket call failed, so the server itself could not be made.
      if (host.ListenError() == 0) {  // the server itself could not be made
        std::fprintf(stderr, "strongboxd: cannot serve: the secret file holds no usable secret\n");
        return kFailureExit;
      }
      std::fprintf(stderr, "strongboxd: cannot listen on %s:%d: %s\n",
                   requested.empty() ? "0.0.0.0" : requested.c_str(), options.port,
                   std::strerror(host.ListenError()));
      return kFailureExit;
    }
  }

  std::string rooms;
  // Joins the rooms with spaces, for example "1 5 7".
  for (int room : options.rooms) rooms += (rooms.empty() ? "" : " ") + std::to_string(room);
  const std::string cluster =
      host.Cluster() ? ", cluster " + settings.redis->Text() + " as server " + strongbox::HexId(host.Cluster()->NodeId())
                     : std::string();
  // The address and port printed are the ones actually bound, which shows the port picked for
  // --port 0.
  std::printf("strongboxd: listening on %s:%d, rooms %s, storage %s%s%s\n", host.ListeningAddress().c_str(),
              host.ListeningPort(), rooms.c_str(), settings.storagePath.c_str(),
              settings.secretFile.empty() ? "" : ", join tokens required", cluster.c_str());
  std::fflush(stdout);

  std::unique_ptr<CommandReader> commands;
  // Made only after every room has started, so commands act on a running server.
  if (options.commands) commands = std::make_unique<CommandReader>(options, host);
  // Run returns only when something calls Stop, after a signal or a "quit".
  if (!commands || !commands->QuitAsked()) host.Loop().Run();
  return 0;
}
