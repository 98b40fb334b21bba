/*
 * Starts and drives a web classroom for the tests: a server on a port picked ahead, the folio-web
 * gateway pointed at that server, and a browser that opens the viewer page through the gateway.
 * Start brings them up in that order and stops at the first failure. OpenViewer, State,
 * WaitForState, Status, RenderedPage and Screenshot all talk to the page through the browser. Stop
 * quits them in the reverse order. Two free helpers find an unused loopback port and measure how
 * much two images agree.
 */
#include "WebClassroom.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QJsonValue>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace web_test {

// Port 0 lets the system choose the gateway's port, which is then read from its first output line.
// Returns false if that line lacks the expected prefix or the number is not positive.
bool GatewayProcess::Start(int serverPort) {
  if (!child_.Start(FOLIO_WEB_PATH, {"--server", "127.0.0.1:" + std::to_string(serverPort), "--listen", "127.0.0.1",
                                     "--port", "0"}))
    return false;
  const std::string line = child_.ReadLine(10000);
  const std::string prefix = "folio-web: listening on port ";
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  port_ = std::atoi(line.c_str() + prefix.size());
  child_.ReadLine(2000);  // the line that tells the address to open
  return port_ > 0;
}

// Binds a loopback socket to port 0 and reads back the port the system gave. The socket is then
// closed, so the port is free but not held for anyone. Returns 0 if bind or getsockname fails.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// Returns the fraction of pixels whose red, green and blue each differ by at most tolerance; for
// example, 3 of 4 pixels within it gives 0.75. Different sizes or a null image give 0, which also
// avoids dividing by zero.
double MatchingShare(const QImage& a, const QImage& b, int tolerance) {
  if (a.size() != b.size() || a.isNull()) return 0;
  // Both images are converted so that each scan line can be read as QRgb values.
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  long matching = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      if (std::abs(qRed(p[col]) - qRed(q[col])) <= tolerance && std::abs(qGreen(p[col]) - qGreen(q[col])) <= tolerance &&
          std::abs(qBlue(p[col]) - qBlue(q[col])) <= tolerance)
        ++matching;
    }
  }
  return static_cast<double>(matching) / (static_cast<double>(x.width()) * x.height());
}

bool WebClassroom::Start(const std::vector<std::string>& serverArgs, int width, int height, double scale) {
  if (!folder_.isValid()) return false;
  // A port of its own rather than one the server picks: a server started again
  // on it may then take it at once, whatever connections of the first linger.
  std::vector<std::string> args = {"--storage", Path("storage"), "--port", std::to_string(FreePort())};
  args.insert(args.end(), serverArgs.begin(), serverArgs.end());
  if (!server_.Start(args)) return false;
  if (!gateway_.Start(server_.port())) return false;
  std::string error;
  // A browser failure is reported as a test failure with its message, while server and gateway
  // failures only return false.
  if (!browser_.Start(width, height, scale, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  return true;
}

void WebClassroom::Stop() {
  browser_.Quit();
  gateway_.Stop();
  server_.Stop(SIGTERM);
}

bool WebClassroom::OpenViewer(const std::string& token, int room) {
  std::string url = "http://127.0.0.1:" + std::to_string(gateway_.port()) + "/?room=" + std::to_string(room);
  if (!token.empty()) url += "&token=" + token;
  return browser_.Navigate(url);
}

// A page without folioState returns null, which becomes an empty object; WaitForState treats an
// empty object as not ready.
QJsonObject WebClassroom::State() {
  return browser_.Execute("return window.folioState ? window.folioState() : null;").toObject();
}

// Polls every 50 ms until the check passes on a non-empty state or the deadline is reached.
bool WebClassroom::WaitForState(const std::function<bool(const QJsonObject&)>& check, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    const QJsonObject state = State();
    if (!state.isEmpty() && check(state)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string WebClassroom::Status() {
  return browser_.Execute("return document.getElementById('status').textContent;").toString().toStdString();
}

QImage WebClassroom::RenderedPage() {
  // The script's last argument is the completion callback. A rejected render passes null to it, so
  // the wait still ends and an empty image is returned.
  const QJsonValue value = browser_.ExecuteAsync(
      "const done = arguments[arguments.length - 1];"
      "window.folioRenderPage(1).then(done, () => done(null));");
  const QString url = value.toString();
  const QString prefix = "data:image/png;base64,";
  // Only a base64 PNG data URL is decoded.
  if (!url.startsWith(prefix)) return {};
  return QImage::fromData(QByteArray::fromBase64(url.mid(prefix.size()).toLatin1()), "PNG");
}

void WebClassroom::Screenshot(const std::string& name) {
  const char* folder = std::getenv("FOLIO_WEB_SCREENSHOTS");
  // Saves nothing unless FOLIO_WEB_SCREENSHOTS names a folder.
  if (!folder || !*folder) return;
  std::ofstream out(std::string(folder) + "/" + name + ".png", std::ios::binary);
  out << browser_.Screenshot();
}

}  // namespace web_test
