// folio-web: the browsers' way into a classroom. Serves the web viewer and the
// pages of the room's documents over HTTP and speaks WebSocket to the browsers;
// each browser is a member of its room on the room server. Stops on SIGINT or
// SIGTERM.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "CommandLine.h"
#include "Gateway.h"
#include "gateway/WebPaths.h"

namespace {

constexpr int kFailureExit = 1;

web::Gateway* g_gateway = nullptr;

void OnSignal(int) {
  if (g_gateway) g_gateway->Stop();
}

// The viewer's files: the folder given, else the one installed beside the
// program (../share/folio-web/www), else the source folder of a build tree.
std::string WwwFolder(const std::string& given) {
  if (!given.empty()) return given;
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path installed = program.parent_path().parent_path() / "share/folio-web/www";
    if (std::filesystem::exists(installed / "index.html", error)) return installed.string();
  }
  return FOLIO_WEB_SOURCE_WWW;
}

// A folder only this user reads, for the fetched documents.
std::optional<std::string> MakeStoreFolder() {
  const char* temp = std::getenv("TMPDIR");
  std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/folio-web.XXXXXX";
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  tools::CommandLine line(
      "folio-web",
      "folio-web --server HOST:PORT [--listen ADDRESS] [--port N] [--www DIR] [--max-browsers N]",
      {
          {"server", "HOST:PORT", "the room server (strongboxd) the browsers' sessions go to"},
          {"listen", "ADDRESS", "address to listen on (default: all addresses)"},
          {"port", "N", "HTTP and WebSocket port, 0 to 65535 (default 8080; 0 picks a free one)"},
          {"www", "DIR", "the viewer's files (default: installed beside the program)"},
          {"max-browsers", "N", "browsers served at once, 1 to 100000 (default 1000)"},
      });
  if (const std::optional<int> done = line.Parse(argc, argv)) return *done;

  web::GatewayOptions options;
  const auto server = gateway::ParseServerAddress(line.Value("server"));
  if (!server) return line.Mistake(line.IsSet("server") ? "bad --server " + line.Value("server") : "--server is needed");
  options.serverHost = server->host;
  options.serverPort = server->port;
  options.listenAddress = line.Value("listen");
  if (line.IsSet("port") && !tools::ParseNumber(line.Value("port"), 0, 65535, &options.port))
    return line.Mistake("bad --port " + line.Value("port"));
  if (line.IsSet("max-browsers") &&
      !tools::ParseNumber<size_t>(line.Value("max-browsers"), 1, 100000, &options.maxBrowsers))
    return line.Mistake("bad --max-browsers " + line.Value("max-browsers"));
  options.wwwFolder = WwwFolder(line.Value("www"));
  // Two descriptors a browser (its WebSocket and its session) and some to spare:
  // as many as the system lets this process have.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  const std::optional<std::string> store = MakeStoreFolder();
  if (!store) {
    std::fprintf(stderr, "folio-web: cannot make a folder for documents\n");
    return kFailureExit;
  }
  options.storeFolder = *store;

  int status = 0;
  {
    web::Gateway gateway(options);
    std::string error;
    if (!gateway.Start(&error)) {
      std::fprintf(stderr, "folio-web: %s\n", error.c_str());
      status = kFailureExit;
    } else {
      g_gateway = &gateway;
      struct sigaction action {};
      action.sa_handler = OnSignal;
      sigemptyset(&action.sa_mask);
      sigaction(SIGINT, &action, nullptr);
      sigaction(SIGTERM, &action, nullptr);
      signal(SIGPIPE, SIG_IGN);
      const std::string host = options.listenAddress.empty() ? "HOST" : options.listenAddress;
      std::printf("folio-web: listening on port %d for room server %s:%u\n", gateway.Port(),
                  options.serverHost.c_str(), options.serverPort);
      std::printf("folio-web: students open http://%s:%d/?room=N[&token=JWT]\n", host.c_str(), gateway.Port());
      std::fflush(stdout);
      gateway.Run();
      g_gateway = nullptr;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(*store, ignored);
  return status;
}
