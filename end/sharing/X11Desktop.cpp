/*
 * Answers application sharing's questions about an X11 desktop over one xcb connection: the
 * foreground window, a window's top-level ancestor and rectangle, the window at a point, the
 * screen's pixels, and exclusive-or frames. WindowRect, IsViewable and Raise first resolve the
 * window with TopLevelOf. Replies are owned by Reply, and Quietly takes the errors of requests
 * that fail. The constructor reads the first screen's root, size and pixel format once.
 * CaptureWindow and AnimateShareFrame combine these queries with ShareGeometry's clipping and
 * frame arithmetic.
 */
#include "sharing/X11Desktop.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#endif

namespace sharing {

namespace {

// xcb hands each reply to the caller as malloc'd memory, so Reply frees it with std::free when it
// goes out of scope.
template <typename T>
using Reply = std::unique_ptr<T, void (*)(void*)>;

template <typename T>
Reply<T> Own(T* reply) {
  return Reply<T>(reply, std::free);
}

// Takes the error of a request that failed (a window that went away meanwhile), so
// that it is not reported as an event on the application's connection.
class Quietly {
 public:
  Quietly() = default;
  Quietly(const Quietly&) = delete;
  Quietly& operator=(const Quietly&) = delete;
  ~Quietly() { std::free(error_); }
  // Passed where a reply function wants an error pointer, so the error lands here and not in the
  // event queue. The temporary lives to the end of the full expression, which frees the error
  // right after the reply call.
  operator xcb_generic_error_t**() { return &error_; }

 private:
  xcb_generic_error_t* error_ = nullptr;
};

// A window deeper than this under the root is taken as no window (a loop guard).
constexpr int kMostLevels = 64;
// Where a window manager frames an application, its window lies this deep.
constexpr int kClientSearchDepth = 3;
// DrawXorFrame converts this from 0x00BBGGRR: (0x00 << 16) | 0xFF00 | 0xFF gives the screen pixel
// 0x00FFFF.
constexpr uint32_t kFrameColour = 0x00FFFF00;
constexpr unsigned long kFramePauseMs = 20;

std::string Format(const char* format, const std::string& value) {
  char text[512];
  std::snprintf(text, sizeof text, format, value.c_str());
  return text;
}

}  // namespace

std::unique_ptr<X11Desktop> X11Desktop::OfApplication(std::string* why) {
  const QString platform = QGuiApplication::platformName();
#if QT_CONFIG(xcb)
  // Outside Qt's xcb platform the native interface is null, so control falls through to the
  // message. A desktop whose constructor found no root is rejected too.
  if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
    if (xcb_connection_t* connection = x11->connection()) {
      auto desktop = std::make_unique<X11Desktop>(connection);
      if (desktop->IsValid()) return desktop;
    }
  }
#endif
  if (why) *why = Format(kNoX11DisplayText, platform.isEmpty() ? std::string("none") : platform.toStdString());
  return nullptr;
}

X11Desktop::X11Desktop(xcb_connection_t* connection) : connection_(connection) {
  // On a missing or broken connection root_ stays 0, so IsValid is false and every query returns
  // its empty answer.
  if (connection_ == nullptr || xcb_connection_has_error(connection_)) return;
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  if (screen == nullptr) return;
  root_ = screen->root;
  screen_ = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
  format_.lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  // Zeroed so that a root depth with no matching pixmap format leaves a width IsReadableFormat
  // rejects. When several formats match, the last one listed wins.
  format_.bitsPerPixel = 0;
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    if (f.data->depth != screen->root_depth) continue;
    format_.bitsPerPixel = f.data->bits_per_pixel;
    format_.scanlinePad = f.data->scanline_pad;
  }
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != screen->root_visual) continue;
      format_.redMask = v.data->red_mask;
      format_.greenMask = v.data->green_mask;
      format_.blueMask = v.data->blue_mask;
    }
  }
  // Interned with only_if_exists 0, so the server creates missing atoms. A failed request yields
  // XCB_ATOM_NONE, which ActiveWindow, HasProperty and Raise check.
  activeWindowAtom_ = Atom("_NET_ACTIVE_WINDOW");
  wmStateAtom_ = Atom("WM_STATE");
}

uint32_t X11Desktop::Atom(const char* name) const {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
  const auto reply = Own(xcb_intern_atom_reply(connection_, cookie, Quietly()));
  return reply ? reply->atom : static_cast<uint32_t>(XCB_ATOM_NONE);
}

bool X11Desktop::HasProperty(WindowId window, uint32_t property) const {
  if (property == XCB_ATOM_NONE) return false;
  // A length of 0 asks only for the type. A missing property comes back with type XCB_ATOM_NONE,
  // and no value bytes travel.
  const auto reply = Own(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), Quietly()));
  return reply && reply->type != XCB_ATOM_NONE;
}

WindowId X11Desktop::ActiveWindow() const {
  if (!IsValid()) return 0;
  if (activeWindowAtom_ != XCB_ATOM_NONE) {
    const auto reply = Own(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, activeWindowAtom_, XCB_ATOM_WINDOW, 0, 1), Quietly()));
    // One 32-bit item is requested, and the checks make sure four bytes are really there before
    // memcpy reads them. An id of 0 falls through to the focus.
    if (reply && reply->type == XCB_ATOM_WINDOW && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
      WindowId active = 0;
      std::memcpy(&active, xcb_get_property_value(reply.get()), 4);
      if (active != 0) return active;
    }
  }
  // Without a window manager that names it: the window with the input focus.
  const auto focus = Own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), Quietly()));
  // None, PointerRoot and the root itself name no application window.
  if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == root_)
    return 0;
  return focus->focus;
}

WindowId X11Desktop::TopLevelOf(WindowId window) const {
  if (!IsValid() || window == 0 || window == root_) return 0;
  // Each level costs one round trip up the parent chain. For a client inside a window manager's
  // frame, the second step finds the root as parent and returns the frame. A failed query, such as
  // for a destroyed window, gives 0.
  for (int level = 0; level < kMostLevels; ++level) {
    const auto tree = Own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), Quietly()));
    if (!tree) return 0;
    if (tree->parent == root_) return window;
    if (tree->parent == XCB_NONE) return 0;
    window = tree->parent;
  }
  return 0;
}

std::optional<QRect> X11Desktop::WindowRect(WindowId window) const {
  const WindowId top = TopLevelOf(window);
  if (top == 0) return std::nullopt;
  const auto geometry = Own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, top), Quietly()));
  if (!geometry) return std::nullopt;
  // A child of the root has its position in root coordinates; the border is outside
  // the size.
  const int border = geometry->border_width;
  // Example: 800 × 600 with a 1-pixel border gives an 802 × 602 rectangle.
  return QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
}

bool X11Desktop::IsViewable(WindowId window) const {
  const WindowId top = TopLevelOf(window);
  if (top == 0) return false;
  const auto attributes = Own(
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, top), Quietly()));
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

WindowId X11Desktop::ClientOf(WindowId topLevel) const {
  // Breadth first, a few levels down: the window that carries WM_STATE.
  std::vector<WindowId> level{topLevel};
  // Depth 0 checks the top-level window, depth 1 its children and depth 2 theirs. A window whose
  // tree query fails is skipped without ending the search.
  for (int depth = 0; depth < kClientSearchDepth && !level.empty(); ++depth) {
    std::vector<WindowId> next;
    for (WindowId window : level) {
      if (HasProperty(window, wmStateAtom_)) return window;
      const auto tree = Own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), Quietly()));
      if (!tree) continue;
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      next.insert(next.end(), children, children + xcb_query_tree_children_length(tree.get()));
    }
    level = std::move(next);
  }
  return topLevel;
}

WindowId X11Desktop::WindowAt(QPoint point, WindowId except) const {
  if (!IsValid()) return 0;
  const WindowId skipped = except != 0 ? TopLevelOf(except) : 0;
  const auto tree = Own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), Quietly()));
  if (!tree) return 0;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  // All questions first, then the answers: one round trip for the lot.
  std::vector<xcb_get_window_attributes_cookie_t> attributes(static_cast<size_t>(count));
  std::vector<xcb_get_geometry_cookie_t> geometries(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    attributes[i] = xcb_get_window_attributes(connection_, children[i]);
    geometries[i] = xcb_get_geometry(connection_, children[i]);
  }
  WindowId found = 0;
  // The children come bottom first; the last one that holds the point is on top.
  for (int i = 0; i < count; ++i) {
    // Both replies are taken before any continue, so no cookie is left unanswered on the
    // connection.
    const auto a = Own(xcb_get_window_attributes_reply(connection_, attributes[i], Quietly()));
    const auto g = Own(xcb_get_geometry_reply(connection_, geometries[i], Quietly()));
    // Input-only and unmapped windows never count. Skipping except's top-level lets a caller look
    // beneath its own window.
    if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
    if (children[i] == skipped) continue;
    const QRect outer(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
    if (outer.contains(point)) found = children[i];
  }
  return found != 0 ? ClientOf(found) : 0;
}

bool X11Desktop::GrabScreen(const QRect& area, imaging::Bitmap* out, std::string* error) const {
  // A rectangle argument to QRect::contains means wholly inside, so a partly off-screen area is
  // refused. CaptureWindow clips before calling.
  if (!IsValid() || area.isEmpty() || !screen_.contains(area)) {
    if (error) *error = "The window is not on the screen.";
    return false;
  }
  if (!IsReadableFormat(format_)) {
    if (error) *error = "The screen's pixel format cannot be read (depth " + std::to_string(format_.bitsPerPixel) + ").";
    return false;
  }
  xcb_generic_error_t* failure = nullptr;
  const auto image = Own(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(area.x()),
                    static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                    static_cast<uint16_t>(area.height()), ~0u),
      &failure));
  if (!image) {
    // With an explicit error pointer the error comes back here, not as an event, so it is freed by
    // hand. A missing error reports code 0.
    if (error) *error = "The screen could not be read (X error " + std::to_string(failure ? failure->error_code : 0) + ").";
    std::free(failure);
    return false;
  }
  const int length = xcb_get_image_data_length(image.get());
  if (!ScreenToBitmap(xcb_get_image_data(image.get()), static_cast<size_t>(std::max(length, 0)), area.width(),
                      area.height(), format_, out)) {
    if (error) *error = "The screen's pixels could not be converted.";
    return false;
  }
  return true;
}

void X11Desktop::DrawXorFrame(const QRect& frame, uint32_t colour) const {
  if (!IsValid()) return;
  // 0x00BBGGRR to the screen's 0xRRGGBB pixel.
  const uint32_t pixel = (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
  const xcb_gcontext_t gc = xcb_generate_id(connection_);
  // Values follow the mask bits in ascending order: function, foreground, line width, subwindow
  // mode. IncludeInferiors lets the lines cross child windows instead of being clipped by them.
  const uint32_t values[] = {XCB_GX_XOR, pixel, 2, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
  xcb_create_gc(connection_, gc, root_,
                XCB_GC_FUNCTION | XCB_GC_FOREGROUND | XCB_GC_LINE_WIDTH | XCB_GC_SUBWINDOW_MODE, values);
  // X outlines a rectangle of width w over w + 1 pixels, so one is taken off to keep the frame on
  // frame's own pixels. A 100-wide frame is sent as 99.
  const xcb_rectangle_t rectangle{static_cast<int16_t>(frame.x()), static_cast<int16_t>(frame.y()),
                                  static_cast<uint16_t>(std::max(frame.width() - 1, 0)),
                                  static_cast<uint16_t>(std::max(frame.height() - 1, 0))};
  xcb_poly_rectangle(connection_, root_, gc, 1, &rectangle);
  xcb_free_gc(connection_, gc);
  xcb_flush(connection_);
}

void X11Desktop::Raise(WindowId window) const {
  const WindowId top = TopLevelOf(window);
  if (top == 0) return;
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  // Restacking acts on the top-level window, while the _NET_ACTIVE_WINDOW message below names the
  // client inside it.
  xcb_configure_window(connection_, top, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  // A window manager raises and activates on request (source 2: a pager's request).
  if (activeWindowAtom_ != XCB_ATOM_NONE) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = ClientOf(top);
    message.type = activeWindowAtom_;
    message.data.data32[0] = 2;
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the root with the substructure masks so that a window manager selecting redirect
    // there receives it.
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
  }
  xcb_flush(connection_);
}

void X11Desktop::Sync() const {
  if (!IsValid()) return;
  // The focus query serves only as a round trip: its reply arrives after the server has processed
  // every earlier request, and the reply is then discarded.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), Quietly()));
}

bool CaptureWindow(const X11Desktop& desktop, WindowId window, imaging::Bitmap* out, QRect* area,
                   std::string* error) {
  const std::optional<QRect> rect = desktop.WindowRect(window);
  if (!rect) {
    if (error) *error = "There is no window " + std::to_string(window) + " to share.";
    return false;
  }
  // Example: a 300 × 200 window at (-50, 10) on a 1920 × 1080 screen leaves (0, 10, 250, 200) to
  // grab, and *area reports that part.
  const QRect visible = ClipToScreen(*rect, desktop.Screen());
  if (visible.isEmpty()) {
    if (error) *error = "The window to share is not on the screen.";
    return false;
  }
  if (area) *area = visible;
  return desktop.GrabScreen(visible, out, error);
}

void AnimateShareFrame(const X11Desktop& desktop, const QRect& window) {
  for (const QRect& frame : ShrinkingFrames(window)) {
    // Syncing before the pause makes the frame appear during the 20 ms, and the second identical
    // XOR draw restores the pixels. Eight steps block the calling thread for at least 160 ms.
    desktop.DrawXorFrame(frame, kFrameColour);
    desktop.Sync();
    QThread::msleep(kFramePauseMs);
    desktop.DrawXorFrame(frame, kFrameColour);
  }
  desktop.Sync();
}

}  // namespace sharing
