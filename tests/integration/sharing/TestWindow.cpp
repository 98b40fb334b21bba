// share-test-window: one X11 window of a known size and known colours for the
// application sharing tests. Its four quarters are filled with four colours (top
// left, top right, bottom left, bottom right), so that a picture of it shows
// orientation as well as colour. It prints its window id once the window is
// mapped, then keeps the window painted until its standard input ends.
//
//   share-test-window X Y WIDTH HEIGHT RRGGBB RRGGBB RRGGBB RRGGBB [--active] [--focus]
//
// --active names the window in the root window's _NET_ACTIVE_WINDOW as a window
// manager would; --focus gives it the input focus.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

void Paint(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc, int width, int height,
           const uint32_t colours[4]) {
  const int halfW = width / 2, halfH = height / 2;
  const xcb_rectangle_t quarters[4] = {
      {0, 0, static_cast<uint16_t>(halfW), static_cast<uint16_t>(halfH)},
      {static_cast<int16_t>(halfW), 0, static_cast<uint16_t>(width - halfW), static_cast<uint16_t>(halfH)},
      {0, static_cast<int16_t>(halfH), static_cast<uint16_t>(halfW), static_cast<uint16_t>(height - halfH)},
      {static_cast<int16_t>(halfW), static_cast<int16_t>(halfH), static_cast<uint16_t>(width - halfW),
       static_cast<uint16_t>(height - halfH)}};
  for (int i = 0; i < 4; ++i) {
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colours[i]);
    xcb_poly_fill_rectangle(c, window, gc, 1, &quarters[i]);
  }
  xcb_flush(c);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 9) {
    std::fprintf(stderr, "usage: share-test-window X Y WIDTH HEIGHT RRGGBB RRGGBB RRGGBB RRGGBB [--active] [--focus]\n");
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  uint32_t colours[4];
  for (int i = 0; i < 4; ++i) colours[i] = static_cast<uint32_t>(std::strtoul(argv[5 + i], nullptr, 16));
  bool active = false, focus = false;
  for (int i = 9; i < argc; ++i) {
    if (std::strcmp(argv[i], "--active") == 0) active = true;
    if (std::strcmp(argv[i], "--focus") == 0) focus = true;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  // Override-redirect: placed exactly where asked, whatever manages the screen.
  const uint32_t values[] = {colours[0], 1, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  const std::string title = "share-test-window " + std::to_string(width) + "x" + std::to_string(height);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  xcb_map_window(c, window);
  xcb_flush(c);

  bool announced = false;
  pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const uint8_t type = event->response_type & 0x7F;
      if (type == XCB_EXPOSE || (type == XCB_MAP_NOTIFY && !announced)) Paint(c, window, gc, width, height, colours);
      if (type == XCB_MAP_NOTIFY && !announced) {
        if (active) {
          const xcb_atom_t name = Atom(c, "_NET_ACTIVE_WINDOW");
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, name, XCB_ATOM_WINDOW, 32, 1, &window);
        }
        if (focus) xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        // Everything above is done before anyone hears of the window.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::printf("%u\n", window);
        std::fflush(stdout);
        announced = true;
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c)) return 1;
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[64];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }
  // A window manager would name the next active window; the next test starts clean.
  if (active) xcb_delete_property(c, screen->root, Atom(c, "_NET_ACTIVE_WINDOW"));
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return 0;
}
