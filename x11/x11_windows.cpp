/*
 * Wraps one xcb connection and turns its asynchronous requests into blocking calls: a request is
 * sent, its reply awaited and then freed. Window searches try the window manager's list first and
 * then walk the tree from the root. A failed request yields an empty string, a none value or
 * false. The connection is used without a check, so connected() must be true before the other
 * calls.
 */
#include "x11/x11_windows.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace x11 {

namespace {

// xcb hands out replies allocated with malloc, so they must be released with free, not delete.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) {
      return false;
    }
  }
  return true;
}

Display::Display() {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  // xcb_connect returns an object even on failure, and that object still has to be disconnected.
  // connection_ then stays null, which is what connected() reports.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return;
  }
  connection_ = connection;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // Steps to the default screen that xcb_connect reported; the rem test keeps the iterator on a
  // real screen, as root_ is read from it next.
  for (int i = 0; i < screen_number && screens.rem > 1; ++i) {
    xcb_screen_next(&screens);
  }
  root_ = screens.data->root;
}

Display::~Display() {
  if (connection_ != nullptr) {
    xcb_disconnect(connection_);
  }
}

xcb_atom_t Display::Atom(const char* name) {
  // The 0 means the atom is created if it does not exist yet.
  const auto cookie =
      xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr),
                                       &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string Display::Property(xcb_window_t window, xcb_atom_t property) {
  // Up to 64 KiB: a window manager's client list of many windows included.
  const auto cookie =
      xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 16384);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr),
                                        &std::free);
  if (!reply) {
    return {};
  }
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::string Display::Title(xcb_window_t window) {
  std::string title = Property(window, Atom("_NET_WM_NAME"));
  return title.empty() ? Property(window, XCB_ATOM_WM_NAME) : title;
}

std::string Display::WindowClass(xcb_window_t window) {
  // WM_CLASS holds "instance\0class\0".
  const std::string wm_class = Property(window, XCB_ATOM_WM_CLASS);
  // For "xterm\0XTerm\0" instance_end is 5, the rest is "XTerm\0", and the result is "XTerm".
  const std::size_t instance_end = wm_class.find('\0');
  if (instance_end == std::string::npos) {
    return {};
  }
  const std::string rest = wm_class.substr(instance_end + 1);
  return rest.substr(0, rest.find('\0'));
}

xcb_window_t Display::FindWindow(const std::function<bool(xcb_window_t)>& matches) {
  for (const xcb_window_t client : ClientList()) {
    if (matches(client)) {
      return client;
    }
  }
  // This walk can call the test again for windows already rejected from the list, so the test
  // should tolerate repeats.
  return Search(root_, matches);
}

std::vector<xcb_window_t> Display::ClientList() {
  const std::string list = Property(root_, Atom("_NET_CLIENT_LIST"));
  // The property arrives as raw bytes holding 32-bit window ids; the division drops an incomplete
  // id at the end, and a missing property gives an empty list.
  std::vector<xcb_window_t> clients(list.size() / sizeof(xcb_window_t));
  std::memcpy(clients.data(), list.data(), clients.size() * sizeof(xcb_window_t));
  return clients;
}

// Goes depth first, testing a window before its children; the parent itself is not tested. A
// window destroyed during the walk gives no reply, which ends only that branch.
xcb_window_t Display::Search(xcb_window_t parent,
                             const std::function<bool(xcb_window_t)>& matches) {
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent), nullptr), &std::free);
  if (!tree) {
    return XCB_WINDOW_NONE;
  }
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    if (matches(children[i])) {
      return children[i];
    }
    if (const xcb_window_t found = Search(children[i], matches); found != XCB_WINDOW_NONE) {
      return found;
    }
  }
  return XCB_WINDOW_NONE;
}

bool Display::Exists(xcb_window_t window) {
  Reply<xcb_get_window_attributes_reply_t> reply(
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window),
                                      nullptr),
      &std::free);
  return reply != nullptr;
}

void Display::SendClientMessage(xcb_window_t destination, xcb_window_t window, xcb_atom_t type,
                                uint32_t event_mask, uint32_t data0, uint32_t data1) {
  // Zeroing the event leaves the data words that are not set below at 0.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  message.data.data32[0] = data0;
  message.data.data32[1] = data1;
  // This only queues the event in xcb's buffer; Sync() pushes it out.
  xcb_send_event(connection_, 0, destination, event_mask, reinterpret_cast<const char*>(&message));
}

void Display::Sync() {
  // The focus itself is of no interest. The server handles a connection's requests in order, so
  // this reply arrives only after the earlier ones are done, and waiting for it flushes the
  // buffer.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace x11
