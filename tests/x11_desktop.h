#pragma once

#include <xcb/xcb.h>

#include <string>
#include <vector>

// A test's own view of the X display: finds top-level windows by WM_CLASS and title, makes
// look-alike windows, and minimises windows through the window manager.
class X11Desktop {
 public:
  X11Desktop();
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  bool connected() const { return connection_ != nullptr; }

  // Client windows whose WM_CLASS class and _NET_WM_NAME are exactly these texts.
  std::vector<xcb_window_t> FindWindows(const std::string& window_class, const std::string& title);

  // Maps a plain top-level window with the given class and title.
  xcb_window_t CreateWindow(const std::string& window_class, const std::string& title);
  void DestroyWindow(xcb_window_t window);

  // A window manager runs and has taken this window under its management.
  bool WindowManagerRunning();
  bool IsManaged(xcb_window_t window);

  // ICCCM: asks the window manager to iconify the window, and reads its WM_STATE.
  void Minimise(xcb_window_t window);
  bool IsMinimised(xcb_window_t window);

 private:
  xcb_atom_t Atom(const char* name);
  std::string Property(xcb_window_t window, xcb_atom_t property);
  void Collect(xcb_window_t parent, int depth, const std::string& window_class,
               const std::string& title, std::vector<xcb_window_t>& found);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
};
