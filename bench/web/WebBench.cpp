// web_bench: what a student sees in the browser, measured beside the window.
//
//  (a) Page turns: a presenter folio-host turns the pages of a 20-page A4 150-dpi
//      JPEG document it shared; the document window in this process and a
//      headless Chromium showing the web viewer are both in the room. Each turn
//      is timed from the presenter's command to the window's paint of the new
//      page and to the browser's paint of it (its own clock, the same system
//      clock), in the same run, turn by turn.
//  (b) Many browsers: WebSocket clients of libwebsockets join the room through
//      one folio-web; the presenter shares the document and turns pages. Counts
//      how often the gateway fetched the document, and times every client's
//      receipt of every page turn from the presenter's command; beside it the
//      gateway's own spread (last receipt minus first) of each turn.
//
//   web_bench [--turns N] [--clients N] [--skip-browser] [--skip-load]
#include <libwebsockets.h>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTemporaryDir>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchPages.h"
#include "DesktopWindow.h"
#include "FolioHostProcess.h"
#include "LoadTools.h"
#include "WebDriver.h"
#include "embedding/DocumentFrame.h"
#include "viewer/PageView.h"

namespace {

using bench::Percentile;
using bench::PumpUntil;
using Clock = std::chrono::steady_clock;

// Every part builds a document of this many pages and checks against it: a client counts as ready
// only at this page count, and page receipts outside 0 to kPages-1 are dropped.
constexpr int kPages = 20;

// A failure ends the run; what it started stops on the way out.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Steady-clock durations in fractional milliseconds, used for every time measured within this
// process.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// Milliseconds since the epoch on the system clock, the only clock shared with the browser, whose
// paint times are compared against it.
double WallMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}


// ---- The many browsers: WebSocket clients on one libwebsockets context ----

struct Client {
  // Filled in by libwebsockets through pwsi when the connection is made.
  lws* wsi = nullptr;
  // Fragments of the message being received, kept until its final fragment arrives.
  std::string partial;
  bool admitted = false;
  // Page count from the last ready document message; 0 until one comes, -1 if the message had no
  // pages field.
  int docPages = 0;
  // Receipt time of each page turn message, by page.
  std::vector<Clock::time_point> pageAt = std::vector<Clock::time_point>(kPages);
};

// Opens `count` WebSocket clients to one room and records, on its own service thread, when each
// one is admitted, sees the document and receives each page turn; the main thread reads those
// results under the mutex.
class LoadClients {
 public:
  LoadClients(int port, int count) : port_(port), clients_(static_cast<size_t>(count)) {}
  ~LoadClients() { Stop(); }

  bool Start() {
    // One protocol named "bench" with a 65536-byte receive buffer, then the all-null entry that
    // ends the table.
    static const lws_protocols protocols[] = {{"bench", &LoadClients::Callback, 0, 65536, 0, nullptr, 0},
                                              {nullptr, nullptr, 0, 0, 0, nullptr, 0}};
    lws_set_log_level(LLL_ERR, nullptr);
    lws_context_creation_info info;
    std::memset(&info, 0, sizeof info);
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = protocols;
    // Lets the static Callback find this object again through lws_context_user.
    info.user = this;
    // One descriptor per client, plus 64 more for anything else the context opens.
    info.fd_limit_per_thread = static_cast<unsigned>(clients_.size() + 64);
    context_ = lws_create_context(&info);
    if (!context_) return false;
    for (Client& c : clients_) {
      lws_client_connect_info connect;
      std::memset(&connect, 0, sizeof connect);
      connect.context = context_;
      connect.address = "127.0.0.1";
      connect.port = port_;
      connect.path = "/ws?room=1";
      connect.host = "127.0.0.1";
      connect.origin = "127.0.0.1";
      connect.local_protocol_name = "bench";
      // Ties each connection to its Client so Callback knows whose message arrived.
      connect.opaque_user_data = &c;
      connect.pwsi = &c.wsi;
      // Stops at the first client that cannot be started; the context already made is destroyed
      // later by Stop.
      if (!lws_client_connect_via_info(&connect)) return false;
    }
    // Every callback, and so every OnMessage, runs on this thread, while Ready, Admitted and
    // Receipts run on the caller's thread; mutex_ keeps them apart.
    thread_ = std::thread([this] {
      while (!stop_) lws_service(context_, 0);
    });
    return true;
  }

  void Stop() {
    // Calling it a second time does nothing, so the destructor can call it after an explicit Stop.
    if (!context_) return;
    stop_ = true;
    // Wakes lws_service so the loop sees stop_ before the join.
    lws_cancel_service(context_);
    if (thread_.joinable()) thread_.join();
    lws_context_destroy(context_);
    context_ = nullptr;
  }

  // How many clients see the document with all its pages; how many got page `page`
  // since `since`.
  int Ready() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Client& c : clients_) n += c.admitted && c.docPages == kPages;
    return n;
  }
  int Admitted() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Client& c : clients_) n += c.admitted;
    return n;
  }
  // One entry for each client whose latest receipt of `page` is no earlier than `since`; clients
  // that have not received it since then are left out, so a short vector means some are still
  // missing.
  std::vector<Clock::time_point> Receipts(int page, Clock::time_point since) {
    std::lock_guard lock(mutex_);
    std::vector<Clock::time_point> out;
    for (const Client& c : clients_)
      if (c.pageAt[static_cast<size_t>(page)] >= since) out.push_back(c.pageAt[static_cast<size_t>(page)]);
    return out;
  }

 private:
  // Each fragment's time is taken as it arrives, and the time of the final fragment becomes the
  // message's receipt time.
  static int Callback(lws* wsi, lws_callback_reasons reason, void*, void* in, size_t len) {
    auto* self = static_cast<LoadClients*>(lws_context_user(lws_get_context(wsi)));
    auto* client = static_cast<Client*>(lws_get_opaque_user_data(wsi));
    // Callbacks for the context as a whole carry no client and are ignored.
    if (!self || !client) return 0;
    if (reason == LWS_CALLBACK_CLIENT_RECEIVE) {
      const auto now = Clock::now();
      client->partial.append(static_cast<const char*>(in), len);
      if (!lws_is_final_fragment(wsi)) return 0;
      self->OnMessage(*client, client->partial, now);
      client->partial.clear();
    }
    return 0;
  }

  // Reads the integer that follows `key`, or gives -1 when the key is absent. For example, in
  // {"t":"page","page":7} the type's "page" is followed by a comma, so only the field matches and
  // the result is 7.
  static int Number(const std::string& text, const char* key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + std::strlen(key));
  }

  void OnMessage(Client& c, const std::string& text, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (std::getenv("WEB_BENCH_DEBUG") && &c == &clients_[0]) std::fprintf(stderr, "got %.120s\n", text.c_str());
    // rfind with position 0 tests whether the text starts with the prefix.
    if (text.rfind("{\"t\":\"status\",\"state\":\"admitted\"", 0) == 0) c.admitted = true;
    // The document comes ready in a message of its own, or in the room as a
    // client admitted later finds it.
    if ((text.rfind("{\"t\":\"doc\"", 0) == 0 || text.rfind("{\"t\":\"room\"", 0) == 0) &&
        text.find("\"state\":\"ready\"") != std::string::npos)
      c.docPages = Number(text, "\"pages\":");
    if (text.rfind("{\"t\":\"page\"", 0) == 0) {
      const int page = Number(text, "\"page\":");
      // A later turn to the same page overwrites the earlier time, so Receipts sees only the
      // newest.
      if (page >= 0 && page < kPages) c.pageAt[static_cast<size_t>(page)] = now;
    }
  }

  int port_;
  std::vector<Client> clients_;
  lws_context* context_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
};

// ---- Processes ----

struct Servers {
  Servers() = default;
  // Moving the processes clears them in `other`, so only the new owner stops them.
  Servers(Servers&& other) noexcept : server(other.server), gateway(other.gateway), serverPort(other.serverPort),
                                      webPort(other.webPort) {
    other.server = other.gateway = {};
  }
  ~Servers() {
    // The gateway is stopped before the server it connects to.
    if (gateway.pid > 0) bench::StopProcess(gateway);
    if (server.pid > 0) bench::StopProcess(server);
  }
  bench::Process server, gateway;
  int serverPort = 0, webPort = 0;
  // Lines the gateway printed after its start.
  std::vector<std::string> GatewayLines() {
    std::vector<std::string> lines;
    // Reads until a read comes back empty, waiting up to 50 per read, so it collects only what is
    // already waiting.
    for (std::string line; !(line = bench::ReadLine(gateway.out, 50)).empty();) lines.push_back(line);
    return lines;
  }
};

Servers StartServers(const std::string& storage) {
  Servers s;
  // Port 0 lets the server pick a port, which is then read from the number after the last colon of
  // its first line.
  s.server = bench::Spawn({STRONGBOXD_PATH, "--port", "0", "--listen", "127.0.0.1", "--storage", storage});
  const std::string listening = bench::ReadLine(s.server.out, 10000);
  const size_t colon = listening.rfind(':');
  s.serverPort = colon == std::string::npos ? 0 : std::atoi(listening.c_str() + colon + 1);
  // A missing colon or a non-number after it also gives 0 here.
  if (s.serverPort == 0) Fail("strongboxd did not start: " + listening);
  s.gateway = bench::Spawn({FOLIO_WEB_PATH, "--server", "127.0.0.1:" + std::to_string(s.serverPort), "--listen",
                            "127.0.0.1", "--port", "0"});
  const std::string line = bench::ReadLine(s.gateway.out, 10000);
  const std::string prefix = "folio-web: listening on port ";
  if (line.rfind(prefix, 0) != 0) Fail("folio-web did not start: " + line);
  s.webPort = std::atoi(line.c_str() + prefix.size());
  // Skips the gateway's next line, so that GatewayLines returns only what it prints afterwards.
  bench::ReadLine(s.gateway.out, 2000);
  return s;
}

// The next page is one to three pages ahead, going round. Starting from page 3 with i = 0, 1, 2,
// 3, the pages are 4, 6, 9, 10. A result of 0 becomes 1.
int NextPage(int page, int i) {
  page = (page + 1 + i % 3) % kPages;
  return page == 0 ? 1 : page;
}

// ---- (a) ----

bool PageTurns(const std::string& lesson, const std::string& folder, int turns) {
  // Each part gets its own storage folder inside the temporary directory.
  Servers servers = StartServers(folder + "/storage-a");
  bench::DesktopWindow window(1024, 768);
  DocumentFrame* frame = window.Frame();
  if (!window.Connect(servers.serverPort)) Fail("the window did not log in");

  browser_test::WebDriver browser;
  std::string error;
  // The browser's page as wide as the window's (1024 less scroll bar and frame).
  if (!browser.Start(1024, 768, 1, &error)) Fail(error);
  browser.Navigate("http://127.0.0.1:" + std::to_string(servers.webPort) + "/?room=1");

  bench::FolioHostProcess presenter;
  presenter.Start({"--connect", QString("127.0.0.1:%1").arg(servers.serverPort), "--commands"});
  if (!presenter.WaitForLogin()) Fail("the presenter did not log in");
  presenter.Run("open " + lesson);
  PageView* view = nullptr;
  // Pumps events for up to 60000 until the window has exactly one tab with all pages and has
  // painted at least once.
  if (!PumpUntil([&] {
        view = frame->ActiveView();
        return frame->TabCount() == 1 && view && view->PageCount() == kPages && view->PaintCount() > 0;
      }, 60000))
    Fail("the window did not open the shared document");
  auto browserState = [&] { return browser.Execute("return window.folioState();").toObject(); };
  // Asks the page's folioState hook every 50, at most 600 times, for the page count it shows.
  for (int i = 0; i < 600 && browserState()["pages"].toInt() != kPages; ++i) PumpUntil([] { return false; }, 50);
  if (browserState()["pages"].toInt() != kPages) Fail("the browser did not show the shared document");

  // Both have shown the first page; the presenter reads it a moment.
  presenter.Run("sleep 1");
  std::vector<double> windowMs, browserMs;
  int page = 0;
  // The three turns with negative i warm both viewers up and are not recorded (see i >= 0 below).
  for (int i = -3; i < turns; ++i) {
    page = NextPage(page, i);
    // Turning to the page already shown would bring no new paint, and the wait below would time
    // out.
    if (page == view->CurrentPage()) page = (page + 1) % kPages;
    // The paint count is taken before the command, so only a paint after it ends the wait.
    const uint64_t paints = view->PaintCount();
    // Two start times are taken: wall time for the browser's timestamps, steady time for the
    // window.
    const double startWall = WallMs();
    const auto start = Clock::now();
    presenter.Send("page " + std::to_string(page));
    if (!PumpUntil([&] { return view->CurrentPage() == page && view->PaintCount() > paints; }, 10000))
      Fail("the window did not turn to page " + std::to_string(page) + " (it shows " +
           std::to_string(view->CurrentPage()) + " of " + std::to_string(view->PageCount()) + ", " +
           std::to_string(frame->TabCount()) + " tab(s), the presenter: " + presenter.Answer() + " " + presenter.Run("state") + ", the browser: " + QJsonDocument(browserState()).toJson(QJsonDocument::Compact).toStdString() + ")");
    const auto windowEnd = Clock::now();
    double painted = 0;
    // Finds the first paint the page recorded for this page at or after the start. It returns that
    // paint's wall time, or 0 while there is none.
    const std::string find = "const e = window.folioPaints.find(p => p.page === " + std::to_string(page) +
                             " && p.t >= " + std::to_string(startWall) + "); return e ? e.t : 0;";
    // Polls at most 2000 times with 5 of pumping between tries.
    for (int tries = 0; tries < 2000 && painted == 0; ++tries) {
      painted = browser.Execute(find).toDouble();
      if (painted == 0) PumpUntil([] { return false; }, 5);
    }
    if (painted == 0) Fail("the browser did not paint page " + std::to_string(page));
    if (i >= 0) {
      windowMs.push_back(Ms(windowEnd - start));
      // Both values are on the system clock, so their difference is the browser's delay after the
      // command.
      browserMs.push_back(painted - startWall);
    }
    // Reads the presenter's reply to the page command before the short pause that separates turns.
    presenter.Answer();
    presenter.Run("sleep 0.05");
  }
  const double w50 = Percentile(windowMs, 0.5), w99 = Percentile(windowMs, 0.99);
  const double b50 = Percentile(browserMs, 0.5), b99 = Percentile(browserMs, 0.99);
  std::printf("\n(a) page turn, %d turns of a 1240x1754 JPEG page, presenter command -> page painted\n", turns);
  std::printf("    desktop window (in this process):  p50 %7.2f ms  p99 %7.2f ms\n", w50, w99);
  std::printf("    web viewer (headless Chromium):    p50 %7.2f ms  p99 %7.2f ms\n", b50, b99);
  // Ratios of the browser's percentiles to the window's.
  std::printf("    browser / window: p50 %.2f  p99 %.2f (goal <= 1.5)\n", b50 / w50, b99 / w99);
  std::fflush(stdout);

  browser.Quit();
  presenter.Stop();
  return true;
}

// ---- (b) ----

bool ManyBrowsers(const std::string& lesson, const std::string& folder, int count, int turns) {
  Servers servers = StartServers(folder + "/storage-b");
  LoadClients clients(servers.webPort, count);
  if (!clients.Start()) Fail("the WebSocket clients did not start");
  bench::FolioHostProcess presenter;
  presenter.Start({"--connect", QString("127.0.0.1:%1").arg(servers.serverPort), "--commands"});
  if (!presenter.WaitForLogin()) Fail("the presenter did not log in");
  presenter.Run("open " + lesson);
  // All clients get 60 seconds from the open command to see the full document.
  const auto readyBy = Clock::now() + std::chrono::seconds(60);
  while (clients.Ready() < count && Clock::now() < readyBy) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (clients.Ready() < count)
    Fail(std::to_string(clients.Ready()) + " of " + std::to_string(count) + " clients see the document, " +
                std::to_string(clients.Admitted()) + " are in the room");
  int fetches = 0;
  // Each gateway line containing "fetching" is counted as one fetch of the document.
  for (const std::string& line : servers.GatewayLines()) fetches += line.find("fetching") != std::string::npos;
  // The gateway's resident memory from its VmRSS entry, taken once all clients have the document.
  const long gatewayKiB = bench::MemoryKiB(servers.gateway.pid, "VmRSS");

  std::vector<double> deliveries, spreads;
  // Sum over all turns of the clients that did not get that turn within 10 seconds.
  size_t late = 0;
  int page = 0;
  for (int i = 0; i < turns; ++i) {
    page = NextPage(page, i);
    const auto start = Clock::now();
    presenter.Send("page " + std::to_string(page));
    std::vector<Clock::time_point> got;
    const auto by = start + std::chrono::seconds(10);
    // Polls every millisecond until every client has this turn, or the 10-second limit is reached.
    while ((got = clients.Receipts(page, start)).size() < static_cast<size_t>(count) && Clock::now() < by)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    late += static_cast<size_t>(count) - got.size();
    // The extreme starting values are replaced by the first real receipt.
    Clock::time_point first = Clock::time_point::max(), last = Clock::time_point::min();
    for (const auto& t : got) {
      deliveries.push_back(Ms(t - start));
      first = std::min(first, t);
      last = std::max(last, t);
    }
    // A turn nobody received adds no spread.
    if (!got.empty()) spreads.push_back(Ms(last - first));
    presenter.Answer();
    presenter.Run("sleep 0.05");
  }
  std::printf("\n(b) %d WebSocket clients in one room through one folio-web, %d page turns\n", count, turns);
  std::printf("    document fetched by the gateway: %d time(s); gateway resident memory %ld KiB\n", fetches,
              gatewayKiB);
  std::printf("    presenter command -> every client got the turn: p50 %.2f ms  p99 %.2f ms  max %.2f ms (goal p99 <= 50)\n",
              Percentile(deliveries, 0.5), Percentile(deliveries, 0.99), Percentile(deliveries, 1.0));
  std::printf("    gateway fan-out (last client - first client): p50 %.2f ms  p99 %.2f ms\n",
              Percentile(spreads, 0.5), Percentile(spreads, 0.99));
  std::printf("    turns missed by a client within 10 s: %zu\n", late);
  std::fflush(stdout);
  presenter.Stop();
  clients.Stop();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs without a display unless the caller chose a Qt platform.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  bench::SetProgramName("web_bench");
  // Unknown options are ignored, and --turns or --clients given last without a value is ignored
  // too.
  int turns = 100, clients = 199;
  bool browser = true, load = true;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--skip-browser") browser = false;
    else if (option == "--skip-load") load = false;
    else if (i + 1 < argc && option == "--turns") turns = std::atoi(argv[++i]);
    else if (i + 1 < argc && option == "--clients") clients = std::atoi(argv[++i]);
  }
  QApplication app(argc, argv);
  // The container and both storage folders live here and are removed with it at exit.
  QTemporaryDir folder;
  const std::string lesson = folder.filePath("a4-20.pgx").toStdString();
  std::printf("making a %d-page A4 150-dpi container...\n", kPages);
  std::fflush(stdout);
  try {
    if (!bench_pages::MakeContainer(lesson, kPages)) Fail("cannot make the container");
    if (browser) {
      if (!browser_test::ChromiumAvailable()) Fail("chromium and chromium-driver are not installed");
      PageTurns(lesson, folder.path().toStdString(), turns);
    }
    if (load) ManyBrowsers(lesson, folder.path().toStdString(), clients, turns);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "web_bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
