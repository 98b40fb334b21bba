// folio-host: a headless host of libend.so driven by its command line. It makes
// the document window, connects it, prints every host event as one line
// "event WPARAM LPARAM", and can hand an action record to the session once logged in.
// With --commands it reads commands from standard input, one per line, runs them
// in order on the user-interface thread and answers each with one line that starts
// with "ok" or "error ".
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "folio.h"

namespace {

struct Options {
  std::string host;
  int port = 0;  // 0: no session (only with --commands)
  std::vector<uint8_t> actionAfterLogin;
  double exitAfterSeconds = -1;  // negative: run until the session ends
  bool commands = false;
  int width = 1024, height = 768;
  std::string account;  // empty: FOLIO_ACCOUNT or the default
};

std::optional<std::vector<uint8_t>> ParseHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':') continue;
    int value;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    else return std::nullopt;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  if (high >= 0 || bytes.empty()) return std::nullopt;
  return bytes;
}

// Reads the command line into `options`. Returns the exit status when the program
// ends at once: after --help or --version, or a mistake (usage, exit status 2).
std::optional<int> ParseOptions(int argc, char** argv, Options* options) {
  tools::CommandLine line(
      "folio-host",
      "folio-host [--connect HOST:PORT] [--account TEXT] [--commands] [--size WxH] [--send-after-login HEX]\n"
      "                  [--exit-after SECONDS]",
      {
          {"connect", "HOST:PORT", "the server to log in to (port 1 to 65535); required without --commands"},
          {"account", "TEXT", "the account line of the login, such as a join token (printable ASCII;\n"
                              "default: $FOLIO_ACCOUNT, else 580)"},
          {"commands", nullptr, "read commands from standard input, one per line (end of input: quit)"},
          {"size", "WxH", "size of the host window that the document window fills (default 1024x768)"},
          {"send-after-login", "HEX", "an action record, as hex digits, handed to the session once logged in"},
          {"exit-after", "SECONDS", "exit 0 after this long (a fraction is allowed)"},
      });
  if (const std::optional<int> done = line.Parse(argc, argv)) return done;

  options->commands = line.IsSet("commands");
  if (line.IsSet("account")) {
    options->account = line.Value("account");
    if (!tools::IsAccountLine(options->account)) return line.Mistake("--account wants printable ASCII text");
    tools::CommandLine::Conceal(argc, argv, "account");
  }
  if (line.IsSet("size")) {
    const std::string size = line.Value("size");
    const size_t x = size.find('x');
    if (x == std::string::npos ||
        !tools::ParseNumber(std::string_view(size).substr(0, x), 100, 10000, &options->width) ||
        !tools::ParseNumber(std::string_view(size).substr(x + 1), 100, 10000, &options->height))
      return line.Mistake("--size wants WIDTHxHEIGHT (100 to 10000 each), got \"" + size + "\"");
  }
  if (!line.IsSet("connect")) {
    if (options->commands) return std::nullopt;
    return line.Mistake("--connect is required");
  }
  const std::string address = line.Value("connect");
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 ||
      !tools::ParseNumber(std::string_view(address).substr(colon + 1), 1, 65535, &options->port))
    return line.Mistake("--connect wants HOST:PORT, got \"" + address + "\"");
  options->host = address.substr(0, colon);

  if (line.IsSet("send-after-login")) {
    auto bytes = ParseHex(line.Value("send-after-login"));
    if (!bytes || bytes->size() > 0xFFFF) return line.Mistake("--send-after-login wants an even number of hex digits");
    options->actionAfterLogin = std::move(*bytes);
  }
  // The timer counts whole milliseconds in an int.
  constexpr double kMostSeconds = std::numeric_limits<int>::max() / 1000;
  if (line.IsSet("exit-after") &&
      !tools::ParseSeconds(line.Value("exit-after"), kMostSeconds, &options->exitAfterSeconds))
    return line.Mistake("--exit-after wants a number of seconds");
  return std::nullopt;
}

// The host window: receives the library's host events.
class HostWindow : public QWidget {
 public:
  explicit HostWindow(const Options& options) : options_(options) { resize(options.width, options.height); }

  void SetDocumentWindow(void* window) { documentWindow_ = window; }

 protected:
  bool event(QEvent* event) override {
    unsigned message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    if (!FolioReadMessage(event, &message, &wParam, &lParam)) return QWidget::event(event);
    if (message == FOLIO_HOST_EVENT) OnHostEvent(wParam, lParam);
    return true;
  }

 private:
  void OnHostEvent(uintptr_t wParam, intptr_t lParam) {
    std::printf("event %lu %ld\n", static_cast<unsigned long>(wParam), static_cast<long>(lParam));
    std::fflush(stdout);
    if (wParam == FOLIO_EVENT_LOGGED_IN && !options_.actionAfterLogin.empty() && documentWindow_) {
      const auto& record = options_.actionAfterLogin;
      FolioSendMessage(documentWindow_, FOLIO_MSG_SEND_ACTION, record.size(),
                       reinterpret_cast<intptr_t>(record.data()));
    }
    // A scripted host keeps running: its script decides when to stop.
    if (!options_.commands && (wParam == FOLIO_EVENT_LOGIN_FAILED || wParam == FOLIO_EVENT_DISCONNECTED))
      QApplication::exit(0);
  }

  const Options& options_;
  void* documentWindow_ = nullptr;
};

// Runs the commands of standard input in order. A reader thread collects the
// lines; the user-interface thread takes them one at a time, so that a command
// that pumps events (wait-for, sleep, a drag) finishes before the next begins.
class CommandRunner : public QObject {
 public:
  explicit CommandRunner(void* window) : window_(window) {}

  void Start() {
    std::thread([this] {
      for (std::string line; std::getline(std::cin, line);) Push(line);
      Push("quit");
    }).detach();
  }

 private:
  void Push(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
  }

  void Drain() {
    if (running_ || opening_) return;  // the command on the stack takes the rest afterwards
    running_ = true;
    for (;;) {
      std::string line;
      {
        std::lock_guard lock(mutex_);
        if (lines_.empty()) break;
        line = std::move(lines_.front());
        lines_.pop_front();
      }
      if (line.find_first_not_of(' ') == std::string::npos) continue;
      if (!Run(line)) return;
      if (opening_) break;
    }
    running_ = false;
  }

  // An open whose document is printed into pages answers once the printing has
  // started, watched from the event loop (not from a loop of our own, which the
  // conversion's dialog would run inside); the next commands run while the pages
  // arrive.
  void WatchOpen() {
    opening_ = true;
    auto* timer = new QTimer(this);
    timer->start(20);
    connect(timer, &QTimer::timeout, this, [this, timer] {
      if (Fields(Automate("state"))["import"] == "queued") return;
      timer->deleteLater();
      opening_ = false;
      Answer("ok");
      Drain();
    });
  }

  static void Answer(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }

  std::string Automate(const std::string& line) {
    std::vector<char> reply(1 << 20);
    FolioAutomation request{line.c_str(), reply.data(), static_cast<int32_t>(reply.size())};
    if (!FolioSendMessage(window_, FOLIO_MSG_AUTOMATION, 0, reinterpret_cast<intptr_t>(&request)))
      return "error the document window did not answer";
    return reply.data();
  }

  // The fields of a state answer ("ok k=v k=v ... title=TEXT").
  static std::map<std::string, std::string> Fields(const std::string& state) {
    std::map<std::string, std::string> fields;
    const size_t title = state.find(" title=");
    std::istringstream in(state.substr(0, title));
    for (std::string word; in >> word;) {
      const size_t eq = word.find('=');
      if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    if (title != std::string::npos) fields["title"] = state.substr(title + 7);
    return fields;
  }

  static void PumpFor(double seconds) {
    QElapsedTimer clock;
    clock.start();
    const auto limit = static_cast<qint64>(seconds * 1000);
    while (clock.elapsed() < limit)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                      static_cast<int>(std::min<qint64>(50, limit - clock.elapsed() + 1)));
  }

  std::string WaitFor(const std::vector<std::string>& words) {
    double seconds = 0;
    if (words.size() < 3 || !tools::ParseSeconds(words.back(), 3600, &seconds))
      return "error wait-for wants KEY=VALUE... SECONDS";
    // A word without "=" continues the value before it ("title=Empty Doc").
    std::map<std::string, std::string> wanted;
    std::string last;
    for (size_t i = 1; i + 1 < words.size(); ++i) {
      const size_t eq = words[i].find('=');
      if (eq == std::string::npos) {
        if (last.empty()) return "error wait-for wants KEY=VALUE... SECONDS";
        wanted[last] += " " + words[i];
        continue;
      }
      last = words[i].substr(0, eq);
      wanted[last] = words[i].substr(eq + 1);
    }
    QElapsedTimer clock;
    clock.start();
    for (;;) {
      const std::map<std::string, std::string> state = Fields(Automate("state"));
      bool all = true;
      for (const auto& [key, value] : wanted) {
        auto it = state.find(key);
        if (it == state.end() || it->second != value) all = false;
      }
      if (all) return "ok";
      if (clock.elapsed() >= static_cast<qint64>(seconds * 1000)) return "error timeout";
      PumpFor(0.02);
    }
  }

  // False after quit.
  bool Run(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    const std::string& name = words[0];
    if (name == "quit") {
      Answer("ok");
      QApplication::exit(0);
      return false;
    }
    if (name == "sleep") {
      double seconds = 0;
      if (words.size() != 2 || !tools::ParseSeconds(words[1], 3600, &seconds)) {
        Answer("error sleep wants SECONDS");
      } else {
        PumpFor(seconds);
        Answer("ok");
      }
      return true;
    }
    // The window is in front, as a user's window is when they type: a modal
    // dialog that came and went (an upload's) leaves no window active here.
    if (QWidget* top = static_cast<QWidget*>(window_)->window(); !QApplication::activeWindow()) {
      top->activateWindow();
      QCoreApplication::processEvents();
    }
    if (name == "wait-for") {
      Answer(WaitFor(words));
      return true;
    }
    const std::string answer = Automate(line);
    if ((name == "open" || name == "open-main") && answer == "ok queued") {
      WatchOpen();
      return true;
    }
    Answer(answer);
    return true;
  }

  void* window_;
  std::mutex mutex_;
  std::deque<std::string> lines_;
  bool running_ = false;
  bool opening_ = false;  // an open waits for its conversion to start
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> done = ParseOptions(argc, argv, &options)) return *done;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The document window reads its account line from the environment.
  if (!options.account.empty()) setenv("FOLIO_ACCOUNT", options.account.c_str(), 1);
  QApplication app(argc, argv);

  HostWindow host(options);
  void* window =
      Folio_Create(FolioRect{0, 0, options.width, options.height}, static_cast<QWidget*>(&host), nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "folio-host: the document window could not be created\n");
    return 1;
  }
  host.SetDocumentWindow(window);

  host.show();
  if (options.port != 0 && !Folio_Connect(options.host.c_str(), options.port)) {
    std::fprintf(stderr, "folio-host: cannot connect to %s:%d\n", options.host.c_str(),
                 options.port);
    Folio_Clear();
    return 1;
  }
  if (options.exitAfterSeconds >= 0)
    QTimer::singleShot(static_cast<int>(options.exitAfterSeconds * 1000), &app, [] { QApplication::exit(0); });

  CommandRunner runner(window);
  if (options.commands) runner.Start();
  const int code = app.exec();
  Folio_Clear();
  return code;
}
