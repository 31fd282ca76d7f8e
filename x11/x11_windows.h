#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <string>
#include <vector>

namespace x11 {

// A connection to the X display named by DISPLAY, for looking at other programs' windows.
class Display {
 public:
  Display();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  bool connected() const { return connection_ != nullptr; }
  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return root_; }

  xcb_atom_t Atom(const char* name);
  std::string Property(xcb_window_t window, xcb_atom_t property);

  // The window's title (_NET_WM_NAME, else WM_NAME) and the class part of its WM_CLASS.
  std::string Title(xcb_window_t window);
  std::string WindowClass(xcb_window_t window);

  // The first client window that satisfies the test: among the windows the window manager lists
  // (_NET_CLIENT_LIST), then anywhere in the tree, however deeply a window manager nests its
  // frames. The tree holds what no window manager lists: windows never shown, and every window
  // on a desktop without a window manager.
  xcb_window_t FindWindow(const std::function<bool(xcb_window_t)>& matches);

  // False once the window has been destroyed.
  bool Exists(xcb_window_t window);

  void SendClientMessage(xcb_window_t destination, xcb_window_t window, xcb_atom_t type,
                         uint32_t event_mask, uint32_t data0, uint32_t data1 = 0);

  // Waits until the X server has handled every request sent so far.
  void Sync();

 private:
  std::vector<xcb_window_t> ClientList();
  xcb_window_t Search(xcb_window_t parent, const std::function<bool(xcb_window_t)>& matches);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

// Compares two texts whole, ignoring the letter case of ASCII letters.
bool EqualIgnoringCase(const std::string& a, const std::string& b);

}  // namespace x11
