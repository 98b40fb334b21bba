// The X11 desktop as application sharing sees it: the screen, the active window,
// the rectangle of a top-level window, the window at a point, the screen's pixels,
// and exclusive-or frames drawn over everything. On a connection of Qt's xcb
// platform (OfApplication) or of the caller's.
//
// A "window" is any X11 window id; its top-level window is its ancestor that is a
// child of the root window (the window manager's frame where one reparents), and
// its rectangle is that top-level window's outer rectangle in root coordinates,
// caption and border included, as the user sees the window.
#pragma once

#include <QPoint>
#include <QRect>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "imaging/Bitmap.h"
#include "sharing/ShareGeometry.h"

struct xcb_connection_t;

namespace sharing {

using WindowId = uint32_t;

// Shown when application sharing is asked for where no X11 display exists; %s is
// the platform the window runs on.
inline constexpr char kNoX11DisplayText[] =
    "Application sharing needs an X11 display (X11 or XWayland); this window runs on the \"%s\" platform.";
inline constexpr char kShareCaption[] = "Share Application";

class X11Desktop {
 public:
  // The desktop of the application's own X11 connection; null when the application
  // does not run on Qt's xcb platform, with the text to show in *why.
  static std::unique_ptr<X11Desktop> OfApplication(std::string* why = nullptr);

  // A desktop on `connection` (not owned), its first screen.
  explicit X11Desktop(xcb_connection_t* connection);
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  bool IsValid() const { return root_ != 0; }
  WindowId Root() const { return root_; }
  // The root window's rectangle: the whole screen.
  QRect Screen() const { return screen_; }

  // The window in the foreground: the window manager's _NET_ACTIVE_WINDOW, else the
  // window with the input focus; 0 when there is none.
  WindowId ActiveWindow() const;
  // The child of the root window that holds `window` (itself when it is one); 0 for
  // the root, no window or a window that does not exist.
  WindowId TopLevelOf(WindowId window) const;
  // The outer rectangle of the window's top-level window in root coordinates.
  std::optional<QRect> WindowRect(WindowId window) const;
  // True when the window's top-level window is mapped and viewable.
  bool IsViewable(WindowId window) const;
  // The top-most viewable top-level window that contains `point`, skipping the
  // top-level window of `except`; where a window manager frames it, the
  // application's window inside the frame. 0 when there is none.
  WindowId WindowAt(QPoint point, WindowId except = 0) const;

  // The pixels of `area` of the screen (inside Screen()) as a 24-bit bitmap.
  bool GrabScreen(const QRect& area, imaging::Bitmap* out, std::string* error) const;

  // A rectangle with a 2-pixel pen of `colour` (0x00BBGGRR) combined with the
  // screen by exclusive or: drawing the same rectangle again erases it.
  void DrawXorFrame(const QRect& frame, uint32_t colour) const;
  // Brings the window to the front (and asks a window manager to activate it).
  void Raise(WindowId window) const;
  // Waits until the server has done every request made so far.
  void Sync() const;

 private:
  uint32_t Atom(const char* name) const;
  bool HasProperty(WindowId window, uint32_t property) const;
  WindowId ClientOf(WindowId topLevel) const;

  xcb_connection_t* connection_;
  WindowId root_ = 0;
  QRect screen_;
  ScreenFormat format_;
  uint32_t activeWindowAtom_ = 0;
  uint32_t wmStateAtom_ = 0;
};

// Captures the on-screen part of the window's rectangle into *out; *area is that
// part in root coordinates. False, with the text to show in *error, when the window
// does not exist, lies wholly off the screen or its pixels cannot be read.
bool CaptureWindow(const X11Desktop& desktop, WindowId window, imaging::Bitmap* out, QRect* area,
                   std::string* error);

// The animation round a window about to be shared: frames that shrink onto it in 8
// steps, each drawn with exclusive or, left for 20 ms and erased.
void AnimateShareFrame(const X11Desktop& desktop, const QRect& window);

}  // namespace sharing
