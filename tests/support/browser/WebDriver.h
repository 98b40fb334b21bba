// Headless Chromium for tests and benchmarks, driven through chromedriver's
// WebDriver interface (HTTP and JSON, over loopback). Starts its own chromedriver
// on a port it picks and a browser with a fresh profile; stops both.
#pragma once

#include <sys/types.h>

#include <QJsonValue>
#include <memory>
#include <string>

namespace browser_test {

// Where Debian installs the browser and its driver.
inline constexpr char kChromium[] = "/usr/bin/chromium";
inline constexpr char kChromeDriver[] = "/usr/bin/chromedriver";

// True when both are installed.
bool ChromiumAvailable();

class WebDriver {
 public:
  WebDriver();
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Starts chromedriver and a headless browser whose window (and viewport) is
  // width × height CSS pixels at `scale` device pixels each; with `phone`, the
  // browser plays a phone of that screen (desktop windows are never that
  // narrow). False with the reason in *error.
  bool Start(int width, int height, double scale, std::string* error, bool phone = false);
  void Quit();

  bool Navigate(const std::string& url);
  // Runs `script` (a function body; `return` gives the value) in the page.
  QJsonValue Execute(const std::string& script);
  // Runs `script` whose last argument is the callback that ends it.
  QJsonValue ExecuteAsync(const std::string& script);
  // A PNG of the viewport.
  std::string Screenshot();
  const std::string& LastError() const { return lastError_; }

 private:
  QJsonValue Call(const char* method, const std::string& path, const std::string& body);

  pid_t driver_ = -1;
  int port_ = 0;
  std::string session_;
  std::string profile_;
  std::string lastError_;
};

}  // namespace browser_test
