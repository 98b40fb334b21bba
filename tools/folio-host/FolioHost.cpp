// folio-host: a headless host of libend.so driven by its command line. It makes
// the document window, connects it, prints every host event as one line
// "event WPARAM LPARAM", and can hand an action record to the session once logged in.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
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
  int port = 0;
  std::vector<uint8_t> actionAfterLogin;
  double exitAfterSeconds = -1;  // negative: run until the session ends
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
      "folio-host", "folio-host --connect HOST:PORT [--send-after-login HEX] [--exit-after SECONDS]",
      {
          {"connect", "HOST:PORT", "the server to log in to (port 1 to 65535)"},
          {"send-after-login", "HEX", "an action record, as hex digits, handed to the session once logged in"},
          {"exit-after", "SECONDS", "exit 0 after this long (a fraction is allowed)"},
      });
  if (const std::optional<int> done = line.Parse(argc, argv)) return done;

  if (!line.IsSet("connect")) return line.Mistake("--connect is required");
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
  explicit HostWindow(const Options& options) : options_(options) { resize(800, 600); }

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
    if (wParam == FOLIO_EVENT_LOGIN_FAILED || wParam == FOLIO_EVENT_DISCONNECTED)
      QApplication::exit(0);
  }

  const Options& options_;
  void* documentWindow_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> done = ParseOptions(argc, argv, &options)) return *done;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  HostWindow host(options);
  void* window = Folio_Create(FolioRect{0, 0, 800, 600}, static_cast<QWidget*>(&host), nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "folio-host: the document window could not be created\n");
    return 1;
  }
  host.SetDocumentWindow(window);

  if (!Folio_Connect(options.host.c_str(), options.port)) {
    std::fprintf(stderr, "folio-host: cannot connect to %s:%d\n", options.host.c_str(),
                 options.port);
    Folio_Clear();
    return 1;
  }
  if (options.exitAfterSeconds >= 0)
    QTimer::singleShot(static_cast<int>(options.exitAfterSeconds * 1000), &app, [] { QApplication::exit(0); });

  const int code = app.exec();
  Folio_Clear();
  return code;
}
