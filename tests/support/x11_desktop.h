#pragma once

#include <string>
#include <vector>

#include "x11/x11_windows.h"

// A test's own hands on the X display: finds windows by WM_CLASS and title, makes look-alike
// windows, and minimises windows through the window manager.
class X11Desktop {
 public:
  bool connected() const { return display_.connected(); }

  // Client windows whose class and title are exactly these texts (any class when empty).
  std::vector<xcb_window_t> FindWindows(const std::string& window_class, const std::string& title);

  // Maps a plain window with the given class and title, top-level unless a parent is given.
  xcb_window_t CreateWindow(const std::string& window_class, const std::string& title,
                            xcb_window_t parent = XCB_WINDOW_NONE);
  void DestroyWindow(xcb_window_t window);

  // A window manager runs and has taken this window under its management.
  bool WindowManagerRunning();
  bool IsManaged(xcb_window_t window);

  // ICCCM: asks the window manager to iconify the window, and reads its WM_STATE.
  void Minimise(xcb_window_t window);
  bool IsMinimised(xcb_window_t window);

  xcb_window_t root() const { return display_.root(); }
  x11::Display& display() { return display_; }

 private:
  x11::Display display_;
};
