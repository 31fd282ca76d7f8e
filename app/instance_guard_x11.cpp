// The guard on X11. The running instance's main window carries WM_CLASS "TForm_vexlo" (Qt takes
// the class part from the application name) and its caption in _NET_WM_NAME. A later start
// finds it, asks it through a client message to restore and raise itself (the instance does
// that with Qt, which works with or without a window manager), and also asks the window
// manager to activate it.
#include <QAbstractNativeEventFilter>
#include <QApplication>

#include "app/instance_guard.h"
#include "ui/main_window.h"
#include "x11/x11_windows.h"

namespace app {

namespace {

constexpr char kWindowClass[] = "TForm_vexlo";
constexpr char kRestoreMessage[] = "_QRMX770_RESTORE";
constexpr uint32_t kSourcePager = 2;  // _NET_ACTIVE_WINDOW from a tool acting for the user

// In the running instance: restores and raises the main window on a later start's request.
class RestoreFilter : public QAbstractNativeEventFilter {
 public:
  RestoreFilter(QWidget& window, xcb_atom_t restore) : window_(window), restore_(restore) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") {
      return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE ||
        static_cast<const xcb_client_message_event_t*>(message)->type != restore_) {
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
  x11::Display display;
  if (!display.connected()) {
    return false;  // no X display: nothing to find
  }
  const xcb_window_t found = display.FindWindow([&display](xcb_window_t window) {
    return x11::EqualIgnoringCase(display.WindowClass(window), kWindowClass) &&
           x11::EqualIgnoringCase(display.Title(window), ui::kMainWindowCaption);
  });
  if (found == XCB_WINDOW_NONE) {
    return false;
  }
  display.SendClientMessage(found, found, display.Atom(kRestoreMessage), XCB_EVENT_MASK_NO_EVENT,
                            0);
  display.SendClientMessage(
      display.root(), found, display.Atom("_NET_ACTIVE_WINDOW"),
      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, kSourcePager,
      XCB_CURRENT_TIME);
  display.Sync();  // both requests are with the server before this process ends
  return true;
}

void PrepareApplication(QApplication& application) {
  // Qt names the X window class after the application.
  application.setApplicationName(kWindowClass);
}

void RegisterMainWindow(ui::TForm_vexlo& window) {
  if (qApp->nativeInterface<QNativeInterface::QX11Application>() == nullptr) {
    return;  // not on X11: there is no window class to be found by
  }
  x11::Display display;
  if (!display.connected()) {
    return;
  }
  static RestoreFilter filter(window, display.Atom(kRestoreMessage));
  qApp->installNativeEventFilter(&filter);
}

}  // namespace app
