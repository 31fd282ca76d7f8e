/*
 * Finds, makes, minimises and inspects X windows through the connection that display_ holds.
 * Methods that send requests finish with display_.Sync(), while the state queries read a window
 * property and take an empty result as a no.
 */
#include "tests/support/x11_desktop.h"

#include <algorithm>

namespace {

constexpr uint32_t kIconicState = 3;  // ICCCM WM_STATE value of an iconified window

}  // namespace

std::vector<xcb_window_t> X11Desktop::FindWindows(const std::string& window_class,
                                                  const std::string& title) {
  std::vector<xcb_window_t> found;
  display_.FindWindow([&](xcb_window_t window) {
    if ((window_class.empty() || display_.WindowClass(window) == window_class) &&
        display_.Title(window) == title &&
        std::find(found.begin(), found.end(), window) == found.end()) {
      found.push_back(window);  // once, though listed by the window manager and in the tree
    }
    return false;  // look at every window
  });
  return found;
}

xcb_window_t X11Desktop::CreateWindow(const std::string& window_class, const std::string& title,
                                      xcb_window_t parent) {
  xcb_connection_t* connection = display_.connection();
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window,
                    parent == XCB_WINDOW_NONE ? display_.root() : parent, 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  // WM_CLASS holds two NUL-terminated strings, instance then class: "Foo" becomes lookalike, NUL,
  // Foo, NUL, 14 bytes. The first NUL is added as a string of its own because a literal would end
  // there.
  const std::string wm_class = "lookalike" + std::string(1, '\0') + window_class + '\0';
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                      8, static_cast<uint32_t>(wm_class.size()), wm_class.data());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, display_.Atom("_NET_WM_NAME"),
                      display_.Atom("UTF8_STRING"), 8, static_cast<uint32_t>(title.size()),
                      title.data());
  // Mapped only after class and title are set, so a window manager can read both when it first
  // sees the window.
  xcb_map_window(connection, window);
  display_.Sync();
  return window;
}

void X11Desktop::DestroyWindow(xcb_window_t window) {
  xcb_destroy_window(display_.connection(), window);
  display_.Sync();
}

bool X11Desktop::WindowManagerRunning() {
  return !display_.Property(display_.root(), display_.Atom("_NET_SUPPORTING_WM_CHECK")).empty();
}

bool X11Desktop::IsManaged(xcb_window_t window) {
  // Under ICCCM the window manager puts WM_STATE on the windows it manages, so its presence is the
  // sign.
  return !display_.Property(window, display_.Atom("WM_STATE")).empty();
}

void X11Desktop::Minimise(xcb_window_t window) {
  display_.SendClientMessage(
      display_.root(), window, display_.Atom("WM_CHANGE_STATE"),
      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, kIconicState);
  display_.Sync();
}

bool X11Desktop::IsMinimised(xcb_window_t window) {
  const std::string state = display_.Property(window, display_.Atom("WM_STATE"));
  // The state is a 32-bit number, so fewer than four bytes, as on an unmanaged window, count as
  // not minimised. On a little-endian machine the low byte comes first, which puts the 3 in
  // state[0].
  return state.size() >= 4 && static_cast<unsigned char>(state[0]) == kIconicState;
}
