// folio-host: a headless host of libend.so driven by its command line. It makes
// the document window, connects it, prints every host event as one line
// "event WPARAM LPARAM", and can hand an action record to the session once logged in.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "folio.h"

namespace {

constexpr char kUsage[] =
    "usage: folio-host --connect HOST:PORT [--send-after-login HEX] [--exit-after SECONDS]\n";

struct Options {
  std::string host;
  int port = 0;
  std::vector<uint8_t> actionAfterLogin;
  double exitAfterSeconds = -1;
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

std::optional<Options> ParseOptions(int argc, char** argv, std::string* error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      *error = "missing value after " + arg;
      return std::nullopt;
    }
    const std::string value = argv[++i];
    if (arg == "--connect") {
      const size_t colon = value.rfind(':');
      char* end = nullptr;
      const long port = colon == std::string::npos ? 0 : std::strtol(value.c_str() + colon + 1, &end, 10);
      if (colon == std::string::npos || colon == 0 || *end != '\0' || port <= 0 || port > 65535) {
        *error = "--connect wants HOST:PORT, got \"" + value + "\"";
        return std::nullopt;
      }
      options.host = value.substr(0, colon);
      options.port = static_cast<int>(port);
    } else if (arg == "--send-after-login") {
      auto bytes = ParseHex(value);
      if (!bytes || bytes->size() > 0xFFFF) {
        *error = "--send-after-login wants an even number of hex digits";
        return std::nullopt;
      }
      options.actionAfterLogin = std::move(*bytes);
    } else if (arg == "--exit-after") {
      char* end = nullptr;
      options.exitAfterSeconds = std::strtod(value.c_str(), &end);
      if (*end != '\0' || options.exitAfterSeconds < 0) {
        *error = "--exit-after wants a number of seconds";
        return std::nullopt;
      }
    } else {
      *error = "unknown option " + arg;
      return std::nullopt;
    }
  }
  if (options.host.empty()) {
    *error = "--connect is required";
    return std::nullopt;
  }
  return options;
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
  std::string error;
  const std::optional<Options> options = ParseOptions(argc, argv, &error);
  if (!options) {
    std::fprintf(stderr, "folio-host: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  HostWindow host(*options);
  void* window = Folio_Create(FolioRect{0, 0, 800, 600}, static_cast<QWidget*>(&host), nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "folio-host: the document window could not be created\n");
    return 1;
  }
  host.SetDocumentWindow(window);

  if (!Folio_Connect(options->host.c_str(), options->port)) {
    std::fprintf(stderr, "folio-host: cannot connect to %s:%d\n", options->host.c_str(),
                 options->port);
    Folio_Clear();
    return 1;
  }
  if (options->exitAfterSeconds >= 0)
    QTimer::singleShot(static_cast<int>(options->exitAfterSeconds * 1000), &app, [] { QApplication::exit(0); });

  const int code = app.exec();
  Folio_Clear();
  return code;
}
