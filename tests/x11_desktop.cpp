/*
 * Gives tests their own xcb connection to the X display for finding, creating, destroying and
 * iconifying windows. Searches walk the window tree and compare properties, and the state queries
 * judge the bytes of one property; both use the same blocking property read. Apart from
 * connected(), the methods need a connection that opened.
 */
#include "tests/x11_desktop.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kIconicState = 3;  // ICCCM WM_STATE value of an iconified window

}  // namespace

X11Desktop::X11Desktop() {
  int screen_number = 0;
  // xcb_connect returns an object even on failure, so the error is queried separately and the
  // object must still be disconnected. connection_ then stays null, which is what connected()
  // reports.
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return;
  }
  connection_ = connection;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screen_number; ++i) {
    xcb_screen_next(&screens);
  }
  root_ = screens.data->root;
}

X11Desktop::~X11Desktop() {
  if (connection_ != nullptr) {
    xcb_disconnect(connection_);
  }
}

xcb_atom_t X11Desktop::Atom(const char* name) {
  // The 0 lets the server create a name it does not know yet, so a result of 0 means the request
  // failed.
  auto cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : 0;
  std::free(reply);
  return atom;
}

std::string X11Desktop::Property(xcb_window_t window, xcb_atom_t property) {
  auto cookie =
      xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
  if (reply == nullptr) {
    return {};
  }
  std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  std::free(reply);
  return value;
}

void X11Desktop::Collect(xcb_window_t parent, int depth, const std::string& window_class,
                         const std::string& title, std::vector<xcb_window_t>& found) {
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent), nullptr);
  if (tree == nullptr) {
    return;
  }
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    const std::string wm_class = Property(children[i], XCB_ATOM_WM_CLASS);
    // WM_CLASS holds instance and class, each ended by a NUL. The leading NUL forces a whole-class
    // match: "Form" does not match a class "TForm", because a T stands where the NUL must be.
    const std::string expected_class = std::string(1, '\0') + window_class + '\0';
    if (wm_class.size() >= expected_class.size() &&
        wm_class.compare(wm_class.size() - expected_class.size(), expected_class.size(),
                         expected_class) == 0 &&
        Property(children[i], Atom("_NET_WM_NAME")) == title) {
      found.push_back(children[i]);
    }
    if (depth > 1) {
      Collect(children[i], depth - 1, window_class, title, found);
    }
  }
  std::free(tree);
}

std::vector<xcb_window_t> X11Desktop::FindWindows(const std::string& window_class,
                                                  const std::string& title) {
  std::vector<xcb_window_t> found;
  // Depth 2 covers the root's children and their children, so a client inside one window manager
  // frame is found too.
  Collect(root_, 2, window_class, title, found);
  return found;
}

xcb_window_t X11Desktop::CreateWindow(const std::string& window_class, const std::string& title) {
  const xcb_window_t window = xcb_generate_id(connection_);
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  const std::string wm_class = "lookalike" + std::string(1, '\0') + window_class + '\0';
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                      XCB_ATOM_STRING, 8, static_cast<uint32_t>(wm_class.size()), wm_class.data());
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_NAME"),
                      Atom("UTF8_STRING"), 8, static_cast<uint32_t>(title.size()), title.data());
  xcb_map_window(connection_, window);
  // xcb queues requests that have no reply; the flush sends them without waiting for a later call.
  xcb_flush(connection_);
  return window;
}

void X11Desktop::DestroyWindow(xcb_window_t window) {
  xcb_destroy_window(connection_, window);
  xcb_flush(connection_);
}

void X11Desktop::Minimise(xcb_window_t window) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = Atom("WM_CHANGE_STATE");
  message.data.data32[0] = kIconicState;
  // Sent to the root with the substructure masks, the message reaches the window manager, not the
  // window itself.
  xcb_send_event(connection_, 0, root_,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection_);
}

bool X11Desktop::IsMinimised(xcb_window_t window) {
  const std::string state = Property(window, Atom("WM_STATE"));
  // The state is a 32-bit number; on a little-endian machine 3 arrives as bytes 3, 0, 0, 0, so the
  // first byte decides.
  return state.size() >= 4 && static_cast<unsigned char>(state[0]) == kIconicState;
}

bool X11Desktop::WindowManagerRunning() {
  return !Property(root_, Atom("_NET_SUPPORTING_WM_CHECK")).empty();
}

bool X11Desktop::IsManaged(xcb_window_t window) {
  return !Property(window, Atom("WM_STATE")).empty();
}
