// The guard on X11. The running instance's main window carries WM_CLASS "TForm_vexlo" (Qt takes
// the class part from the application name) and its caption in _NET_WM_NAME. A later start
// finds it by walking the window tree, asks it through a client message to restore and raise
// itself (the instance does that with Qt, which knows how under any window manager), and also
// asks the window manager to activate it.
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/instance_guard.h"
#include "ui/main_window.h"

namespace app {

namespace {

constexpr char kWindowClass[] = "TForm_vexlo";
constexpr char kRestoreMessage[] = "_QRMX770_RESTORE";

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
  XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(
          connection,
          xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string ReadProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
  XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(
          connection,
          xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
          nullptr),
      &std::free);
  if (!reply) {
    return {};
  }
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (QChar::toLower(static_cast<unsigned char>(a[i])) !=
        QChar::toLower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

struct Atoms {
  xcb_atom_t net_wm_name;
  xcb_atom_t restore;
  xcb_atom_t net_active_window;
};

bool IsRunningInstance(xcb_connection_t* connection, const Atoms& atoms, xcb_window_t window) {
  // WM_CLASS holds "instance\0class\0".
  const std::string wm_class = ReadProperty(connection, window, XCB_ATOM_WM_CLASS);
  const std::size_t instance_end = wm_class.find('\0');
  if (instance_end == std::string::npos) {
    return false;
  }
  std::string class_name = wm_class.substr(instance_end + 1);
  class_name = class_name.substr(0, class_name.find('\0'));
  if (!EqualIgnoringCase(class_name, kWindowClass)) {
    return false;
  }
  std::string title = ReadProperty(connection, window, atoms.net_wm_name);
  if (title.empty()) {
    title = ReadProperty(connection, window, XCB_ATOM_WM_NAME);
  }
  return EqualIgnoringCase(title, ui::kMainWindowCaption);
}

// Top-level client windows are children of the root, or grandchildren under a reparenting
// window manager.
xcb_window_t FindRunningInstance(xcb_connection_t* connection, const Atoms& atoms,
                                 xcb_window_t parent, int depth) {
  XcbReply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr), &std::free);
  if (!tree) {
    return XCB_WINDOW_NONE;
  }
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    if (IsRunningInstance(connection, atoms, children[i])) {
      return children[i];
    }
    if (depth > 1) {
      const xcb_window_t found = FindRunningInstance(connection, atoms, children[i], depth - 1);
      if (found != XCB_WINDOW_NONE) {
        return found;
      }
    }
  }
  return XCB_WINDOW_NONE;
}

void SendClientMessage(xcb_connection_t* connection, xcb_window_t destination, xcb_window_t window,
                       xcb_atom_t type, uint32_t event_mask) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  message.data.data32[0] = 2;  // a request from a pager-like tool, for _NET_ACTIVE_WINDOW
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(connection, 0, destination, event_mask, reinterpret_cast<const char*>(&message));
}

// In the running instance: restores and raises the main window on a later start's request.
class RestoreFilter : public QAbstractNativeEventFilter {
 public:
  RestoreFilter(QWidget& window, xcb_atom_t restore) : window_(window), restore_(restore) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") {
      return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
      return false;
    }
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->type != restore_) {
      return false;
    }
    window_.setWindowState(window_.windowState() & ~Qt::WindowMinimized);
    window_.show();
    window_.raise();
    window_.activateWindow();
    return true;
  }

 private:
  QWidget& window_;
  xcb_atom_t restore_;
};

}  // namespace

bool BringRunningInstanceToFront() {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return false;  // no X display: nothing to find
  }
  const xcb_setup_t* setup = xcb_get_setup(connection);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && screens.rem; ++i) {
    xcb_screen_next(&screens);
  }
  const xcb_window_t root = screens.data->root;
  const Atoms atoms{InternAtom(connection, "_NET_WM_NAME"), InternAtom(connection, kRestoreMessage),
                    InternAtom(connection, "_NET_ACTIVE_WINDOW")};
  const xcb_window_t found = FindRunningInstance(connection, atoms, root, 2);
  if (found != XCB_WINDOW_NONE) {
    SendClientMessage(connection, found, found, atoms.restore, XCB_EVENT_MASK_NO_EVENT);
    SendClientMessage(connection, root, found, atoms.net_active_window,
                      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    // A round trip makes sure the server has taken both requests before this process ends.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }
  xcb_disconnect(connection);
  return found != XCB_WINDOW_NONE;
}

void PrepareApplication(QApplication& application) {
  // Qt names the X window class after the application.
  application.setApplicationName(kWindowClass);
}

void RegisterMainWindow(ui::TForm_vexlo& window) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) {
    return;  // not on X11: there is no window class to be found by
  }
  static RestoreFilter filter(window, InternAtom(x11->connection(), kRestoreMessage));
  qApp->installNativeEventFilter(&filter);
}

}  // namespace app
