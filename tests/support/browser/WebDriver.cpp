/*
 * Runs chromedriver as a child process, finds its port in its log, and then speaks the WebDriver
 * HTTP protocol to it through libcurl. Start creates a temporary folder for the driver's log and
 * the browser profile. It opens a session with capabilities that make Chromium headless and stores
 * the session id that later calls put in their paths. Call is the single path to the driver: it
 * sends JSON, returns the reply's "value" field and records any error in lastError_. Quit, also
 * run by the destructor, ends the session, kills the driver and deletes the folder.
 */
#include "WebDriver.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

namespace browser_test {
namespace {

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // Returning the full byte count tells libcurl everything was taken; a smaller number would abort
  // the transfer.
  return size * count;
}

// Starts chromedriver on a port it picks; its output goes to `log`.
pid_t StartDriver(const std::string& log) {
  const pid_t pid = ::fork();
  // The parent gets the child's pid, or -1 when fork fails; only the child goes on past here.
  if (pid != 0) return pid;
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
  }
  ::setpgid(0, 0);
  ::execl(kChromeDriver, kChromeDriver, "--port=0", static_cast<char*>(nullptr));
  ::_exit(127);
}

}  // namespace

bool ChromiumAvailable() { return ::access(kChromium, X_OK) == 0 && ::access(kChromeDriver, X_OK) == 0; }

WebDriver::WebDriver() = default;
WebDriver::~WebDriver() { Quit(); }

bool WebDriver::Start(int width, int height, double scale, std::string* error, bool phone) {
  char folder[] = "/tmp/folio-browser.XXXXXX";
  if (!::mkdtemp(folder)) {
    *error = "no profile folder";
    return false;
  }
  profile_ = folder;
  const std::string log = profile_ + "/chromedriver.log";
  driver_ = StartDriver(log);
  if (driver_ < 0) {
    *error = "cannot start chromedriver";
    return false;
  }
  // Its port comes in its first lines.
  const std::regex started("started successfully on port ([0-9]+)");
  // Up to 200 tries of 50 ms, about ten seconds; each try rereads the whole log from the start.
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::FILE* f = std::fopen(log.c_str(), "r");
    if (!f) continue;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
      std::cmatch match;
      if (std::regex_search(line, match, started)) port_ = std::stoi(match[1].str());
    }
    std::fclose(f);
  }
  // On this and the later failures the driver and the folder stay until Quit or the destructor
  // removes them.
  if (port_ == 0) {
    *error = "chromedriver did not start";
    return false;
  }
  QJsonArray args;
  for (const char* arg : {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                          "--disable-background-networking", "--disable-component-update", "--disable-sync",
                          "--disable-dev-shm-usage", "--hide-scrollbars", "--font-render-hinting=none"})
    args.append(arg);
  args.append(QString::fromStdString("--user-data-dir=" + profile_ + "/profile"));
  QJsonObject options{{"binary", kChromium}};
  if (phone) {
    // In phone mode the size and scale go to mobile emulation instead of the window and
    // scale-factor flags.
    options["mobileEmulation"] =
        QJsonObject{{"deviceMetrics", QJsonObject{{"width", width}, {"height", height}, {"pixelRatio", scale}, {"touch", true}}}};
  } else {
    args.append(QString::fromStdString("--window-size=" + std::to_string(width) + "," + std::to_string(height)));
    args.append(QString::fromStdString("--force-device-scale-factor=" + std::to_string(scale)));
  }
  options["args"] = args;
  QJsonObject capabilities{{"alwaysMatch", QJsonObject{{"browserName", "chrome"}, {"goog:chromeOptions", options}}}};
  const QJsonValue value =
      Call("POST", "/session", QJsonDocument(QJsonObject{{"capabilities", capabilities}}).toJson().toStdString());
  session_ = value.toObject().value("sessionId").toString().toStdString();
  // A missing session id covers both a transport failure and an error reply; lastError_ says
  // which.
  if (session_.empty()) {
    *error = "no browser session: " + lastError_;
    return false;
  }
  return true;
}

void WebDriver::Quit() {
  if (!session_.empty()) Call("DELETE", "/session/" + session_, "");
  session_.clear();
  if (driver_ > 0) {
    ::kill(-driver_, SIGTERM);
    ::kill(driver_, SIGTERM);
    int status = 0;
    ::waitpid(driver_, &status, 0);
    driver_ = -1;
  }
  // Every field is reset, so Quit can run again, as the destructor does after an explicit call.
  port_ = 0;
  if (!profile_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
    profile_.clear();
  }
}

QJsonValue WebDriver::Call(const char* method, const std::string& path, const std::string& body) {
  lastError_.clear();
  CURL* curl = curl_easy_init();
  if (!curl) return {};
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // GET and DELETE are sent without a body.
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "DELETE") != 0)
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  // NOPROXY "*" keeps proxy settings from the environment away from the loopback address.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    lastError_ = curl_easy_strerror(code);
    return {};
  }
  // A reply that is not a JSON object yields an empty object and so a null value.
  const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object();
  const QJsonValue value = reply.value("value");
  if (value.isObject() && value.toObject().contains("error"))
    lastError_ = value.toObject().value("message").toString().toStdString();
  return value;
}

bool WebDriver::Navigate(const std::string& url) {
  Call("POST", "/session/" + session_ + "/url", QJsonDocument(QJsonObject{{"url", QString::fromStdString(url)}}).toJson().toStdString());
  // Success is judged by lastError_ alone, which Call clears first.
  return lastError_.empty();
}

QJsonValue WebDriver::Execute(const std::string& script) {
  return Call("POST", "/session/" + session_ + "/execute/sync",
              QJsonDocument(QJsonObject{{"script", QString::fromStdString(script)}, {"args", QJsonArray()}})
                  .toJson()
                  .toStdString());
}

QJsonValue WebDriver::ExecuteAsync(const std::string& script) {
  return Call("POST", "/session/" + session_ + "/execute/async",
              QJsonDocument(QJsonObject{{"script", QString::fromStdString(script)}, {"args", QJsonArray()}})
                  .toJson()
                  .toStdString());
}

std::string WebDriver::Screenshot() {
  const QJsonValue value = Call("GET", "/session/" + session_ + "/screenshot", "");
  // The screenshot comes as base64 text; a failed call gives an empty string.
  return QByteArray::fromBase64(value.toString().toLatin1()).toStdString();
}

}  // namespace browser_test
