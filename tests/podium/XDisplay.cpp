/*
 * Runs a private Xvfb server and drives it for tests. Start launches Xvfb, reads back the display
 * number it chose and stores it; every other method works against that display, so Start must
 * succeed first. Key presses, clicks, window lookups and geometry go through the xdotool program
 * run with DISPLAY set to that display. Closing a window and grabbing pixels open a short xcb
 * connection of their own instead. The wait methods try at least once, then retry every 50
 * milliseconds until the timeout, and Stop, also run by the destructor, ends the server.
 */
#include "XDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace xtest {

namespace {

// How often a wait looks again.
constexpr unsigned long kPollMs = 50;

}  // namespace

XServer::~XServer() { Stop(); }

bool XServer::Start(int width, int height) {
  // Xvfb writes the display number it took to the file descriptor we name.
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  const int writeEnd = pipeFds[1];
  // Clearing FD_CLOEXEC in the child, after the fork and before exec, makes the write end survive
  // into Xvfb under the number passed on its command line.
  server_.setChildProcessModifier([writeEnd] { ::fcntl(writeEnd, F_SETFD, 0); });
  server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // -nolisten tcp keeps the server reachable only locally; -noreset keeps Xvfb from resetting each
  // time its last client leaves, which happens after every short xcb connection that Close and
  // Grab make.
  server_.start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QString::number(writeEnd), QStringLiteral("-screen"),
                 QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height), QStringLiteral("-nolisten"),
                 QStringLiteral("tcp"), QStringLiteral("-noreset")});
  ::close(writeEnd);
  // -displayfd has Xvfb pick a free display and write its number and a newline to the pipe, so
  // "2\n" becomes ":2". The parent's write end is closed first, so read sees end-of-file if Xvfb
  // exits without writing; each byte waits at most 15 seconds.
  std::string number;
  if (server_.waitForStarted(10000)) {
    pollfd wait{pipeFds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&wait, 1, 15000) == 1 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
  }
  ::close(pipeFds[0]);
  // No number means Xvfb failed or never answered; the half-started server is stopped and display_
  // keeps its old value.
  if (number.empty()) {
    Stop();
    return false;
  }
  display_ = QStringLiteral(":") + QString::fromStdString(number);
  return true;
}

// Does nothing when no server runs, so the destructor can call it after a failed Start; otherwise
// SIGTERM, up to 10 seconds' wait, then SIGKILL.
void XServer::Stop() {
  if (server_.state() == QProcess::NotRunning) return;
  server_.terminate();
  if (!server_.waitForFinished(10000)) server_.kill();
  server_.waitForFinished(5000);
}

// A run over 10 seconds, a crash or a non-zero exit all give nullopt; trailing newlines are
// trimmed so a single window id comes back as plain digits.
std::optional<QString> XServer::Xdotool(const QStringList& args) const {
  QProcess tool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display_);
  tool.setProcessEnvironment(environment);
  tool.start(QStringLiteral("xdotool"), args);
  if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
    return std::nullopt;
  QString out = QString::fromUtf8(tool.readAllStandardOutput());
  while (out.endsWith(QLatin1Char('\n'))) out.chop(1);
  return out;
}

unsigned long XServer::WaitForWindow(const QString& pattern, std::chrono::milliseconds timeout) const {
  QElapsedTimer clock;
  clock.start();
  do {
    // Only windows that are shown; a hidden Qt window keeps its name.
    if (std::optional<QString> found = Xdotool({"search", "--onlyvisible", "--name", pattern})) {
      // Several matching windows give one id per line and the first is taken; 0 on timeout is what
      // callers treat as no window.
      const QString first = found->section(QLatin1Char('\n'), 0, 0);
      if (!first.isEmpty()) return first.toULong();
    }
    QThread::msleep(kPollMs);
  } while (clock.elapsed() < timeout.count());
  return 0;
}

bool XServer::WaitForNoWindow(const QString& pattern, std::chrono::milliseconds timeout) const {
  QElapsedTimer clock;
  clock.start();
  do {
    const std::optional<QString> found = Xdotool({"search", "--onlyvisible", "--name", pattern});
    // A failed search and one that prints nothing both count as no matching window shown.
    if (!found || found->isEmpty()) return true;
    QThread::msleep(kPollMs);
  } while (clock.elapsed() < timeout.count());
  return false;
}

// A failed xdotool call gives an empty name, which never equals a name being waited for.
QString XServer::WindowName(unsigned long window) const {
  return Xdotool({"getwindowname", QString::number(window)}).value_or(QString());
}

bool XServer::WaitForName(unsigned long window, const QString& name, std::chrono::milliseconds timeout) const {
  QElapsedTimer clock;
  clock.start();
  do {
    if (WindowName(window) == name) return true;
    QThread::msleep(kPollMs);
  } while (clock.elapsed() < timeout.count());
  return false;
}

QRect XServer::WindowGeometry(unsigned long window) const {
  const std::optional<QString> shell = Xdotool({"getwindowgeometry", "--shell", QString::number(window)});
  if (!shell) return {};
  // The --shell output is KEY=VALUE lines such as WIDTH=300; keys not found stay 0 and a failed
  // call gives a null rectangle. section(1) keeps everything after the first '='.
  int x = 0, y = 0, width = 0, height = 0;
  for (const QString& line : shell->split(QLatin1Char('\n'))) {
    const QString key = line.section(QLatin1Char('='), 0, 0), value = line.section(QLatin1Char('='), 1);
    if (key == QLatin1String("X")) x = value.toInt();
    if (key == QLatin1String("Y")) y = value.toInt();
    if (key == QLatin1String("WIDTH")) width = value.toInt();
    if (key == QLatin1String("HEIGHT")) height = value.toInt();
  }
  return QRect(x, y, width, height);
}

bool XServer::Click(unsigned long window, int x, int y) const {
  // The coordinates are relative to the window's top-left corner, and the click is with button 1.
  return Xdotool({"mousemove", "--window", QString::number(window), QString::number(x), QString::number(y),
                  "click", "1"})
      .has_value();
}

bool XServer::Key(const QString& keys) const { return Xdotool({"key", "--delay", "30", keys}).has_value(); }

bool XServer::Type(const QString& text) const { return Xdotool({"type", "--delay", "30", text}).has_value(); }

bool XServer::Focus(unsigned long window) const {
  // --sync makes xdotool return only once the window actually has the focus.
  return Xdotool({"windowfocus", "--sync", QString::number(window)}).has_value();
}

namespace {

// only_if_exists 0 lets the server create the atom if needed; a failed request gives
// XCB_ATOM_NONE, and the reply is released with free as xcb expects.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void*)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

bool XServer::Close(unsigned long window) const {
  const std::string name = display_.toStdString();
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(xcb_connect(name.c_str(), nullptr),
                                                                            xcb_disconnect);
  if (xcb_connection_has_error(connection.get())) return false;
  // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW is what a window manager sends for the
  // close button, so the application handles it like a person closing the window.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(window);
  message.type = Atom(connection.get(), "WM_PROTOCOLS");
  message.data.data32[0] = Atom(connection.get(), "WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  if (message.type == XCB_ATOM_NONE || message.data.data32[0] == XCB_ATOM_NONE) return false;
  // With an empty event mask and no propagation, the X server delivers the event to the client
  // that created the window.
  const xcb_void_cookie_t sent = xcb_send_event_checked(connection.get(), 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                                                        reinterpret_cast<const char*>(&message));
  // Waits for the server's answer, so that the event is on its way before this
  // connection goes.
  std::unique_ptr<xcb_generic_error_t, void (*)(void*)> error(xcb_request_check(connection.get(), sent), std::free);
  return error == nullptr;
}

// area is in root-window coordinates, as WindowGeometry gives them; the pixels are read from the
// root, so anything covering the window shows in the image.
QImage XServer::Grab(const QRect& area) const {
  const std::string name = display_.toStdString();
  xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> owner(connection, xcb_disconnect);
  if (xcb_connection_has_error(connection)) return {};
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  // Only a 24-bit root is handled, the depth Start asks Xvfb for.
  if (screen == nullptr || screen->root_depth != 24) return {};
  xcb_get_image_cookie_t cookie =
      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(area.x()),
                    static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                    static_cast<uint16_t>(area.height()), ~0u);
  std::unique_ptr<xcb_get_image_reply_t, void (*)(void*)> reply(
      xcb_get_image_reply(connection, cookie, nullptr), std::free);
  if (!reply) return {};
  // Depth 24 travels as 32 bits a pixel, blue first: Qt's RGB32 on little-endian.
  const int bytes = xcb_get_image_data_length(reply.get());
  // A 300 by 200 area needs at least 240000 bytes; fewer means the reply cannot fill the image.
  if (bytes < area.width() * area.height() * 4) return {};
  QImage image(xcb_get_image_data(reply.get()), area.width(), area.height(), area.width() * 4,
               QImage::Format_RGB32);
  // The QImage only points into the reply buffer, which is freed on return, so a deep copy is what
  // leaves.
  return image.copy();
}

}  // namespace xtest
