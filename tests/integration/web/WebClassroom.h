// A classroom with a browser in it: strongboxd, folio-web, a presenter folio-host
// and headless Chromium on loopback, and what the tests ask of them.
#pragma once

#include <QImage>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "ClassroomSupport.h"
#include "ServerProcess.h"
#include "WebDriver.h"

namespace web_test {

// A running folio-web.
class GatewayProcess {
 public:
  bool Start(int serverPort);
  int port() const { return port_; }
  void Stop() { child_.Stop(SIGTERM); }

 private:
  strongbox::test::ChildProcess child_;
  int port_ = 0;
};

// A loopback port that is free now.
int FreePort();

// What share of the pixels of two pictures of one size differ by at most
// `tolerance` in every channel (0 when the sizes differ).
double MatchingShare(const QImage& a, const QImage& b, int tolerance);

class WebClassroom {
 public:
  // `serverArgs`: more options of strongboxd.
  bool Start(const std::vector<std::string>& serverArgs = {}, int width = 1000, int height = 1000,
             double scale = 1.0);
  void Stop();

  // Opens the viewer for room 1 (with `token` when given).
  bool OpenViewer(const std::string& token = "", int room = 1);
  QJsonObject State();
  // Waits until `check` holds for the browser's state.
  bool WaitForState(const std::function<bool(const QJsonObject&)>& check, int seconds = 20);
  // The text of the status line.
  std::string Status();
  // The page shown, painted at its own size by the viewer.
  QImage RenderedPage();
  // Saves a screenshot of the viewport as PNG under FOLIO_WEB_SCREENSHOTS when set.
  void Screenshot(const std::string& name);

  std::string Path(const std::string& name) const { return folder_.filePath(QString::fromStdString(name)).toStdString(); }

  QTemporaryDir folder_;
  strongbox::test::ServerProcess server_;
  GatewayProcess gateway_;
  classroom::Window presenter_;
  browser_test::WebDriver browser_;
};

// Fails (under CI=true) or skips the test when Chromium is missing.
#define REQUIRE_CHROMIUM()                                                                      \
  do {                                                                                          \
    if (!browser_test::ChromiumAvailable()) {                                                   \
      const char* ci = std::getenv("CI");                                                       \
      if (ci && std::string(ci) == "true") FAIL() << "chromium and chromium-driver are missing"; \
      GTEST_SKIP() << "chromium and chromium-driver are not installed";                        \
    }                                                                                           \
  } while (0)

}  // namespace web_test
