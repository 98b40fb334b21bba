// A private X server for tests of windows on X11: Xvfb on a display number it
// picks itself, real input through xdotool (the XTEST extension, as a keyboard
// and a mouse would), window lookups, and screenshots read over xcb.
#pragma once

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace xtest {

using namespace std::chrono_literals;

class XServer {
 public:
  ~XServer();
  // Starts Xvfb with one screen of the given size; false when it does not come up.
  bool Start(int width = 1280, int height = 1024);
  void Stop();
  // ":N"
  const QString& Display() const { return display_; }

  // Runs xdotool with `args`; its standard output without the last line feed, or
  // std::nullopt when it fails.
  std::optional<QString> Xdotool(const QStringList& args) const;

  // The first window whose name matches `pattern` (a regular expression), waited
  // for up to `timeout`; 0 when none appears.
  unsigned long WaitForWindow(const QString& pattern, std::chrono::milliseconds timeout = 10s) const;
  // Waits until no window's name matches `pattern`.
  bool WaitForNoWindow(const QString& pattern, std::chrono::milliseconds timeout = 10s) const;
  QString WindowName(unsigned long window) const;
  // Position on the screen and size of the window's client area.
  QRect WindowGeometry(unsigned long window) const;
  // Waits until the window has this name.
  bool WaitForName(unsigned long window, const QString& name, std::chrono::milliseconds timeout = 10s) const;

  // Real input: a left click at (x, y) of the window's client area; keys by their
  // X names ("Return", "ctrl+a"); text typed key by key.
  bool Click(unsigned long window, int x, int y) const;
  bool Key(const QString& keys) const;
  bool Type(const QString& text) const;
  // Gives the window the input focus, as a window manager would on a click.
  bool Focus(unsigned long window) const;

  // Asks the window to close, as a window manager does for its close button
  // (WM_DELETE_WINDOW).
  bool Close(unsigned long window) const;

  // The pixels of a rectangle of the screen.
  QImage Grab(const QRect& area) const;

 private:
  QProcess server_;
  QString display_;
};

}  // namespace xtest
