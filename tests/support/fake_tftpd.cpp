// Stands in for the TFTP server in tests: shows a window titled "Tftpd32 by Ostrevik" that
// takes the window system's close request, and writes what happens to a log file:
//   started <pid> / close-request <pid>
// With --ignore-close it logs the request and stays. It ends by itself after a minute.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "x11/x11_windows.h"

namespace {

void Log(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::app) << line << ' ' << getpid() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::string log_path;
  bool ignore_close = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      log_path = argv[++i];
    } else if (std::strcmp(argv[i], "--ignore-close") == 0) {
      ignore_close = true;
    }
  }
  x11::Display display;
  if (!display.connected() || log_path.empty()) {
    return 2;
  }
  xcb_connection_t* connection = display.connection();
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, display.root(), 0, 0, 300, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  const std::string title = "Tftpd32 by Ostrevik";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                      8, static_cast<uint32_t>(title.size()), title.data());
  const xcb_atom_t protocols = display.Atom("WM_PROTOCOLS");
  const xcb_atom_t delete_window = display.Atom("WM_DELETE_WINDOW");
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1,
                      &delete_window);
  xcb_map_window(connection, window);
  display.Sync();
  Log(log_path, "started");

  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
  while (std::chrono::steady_clock::now() < end) {
    poll(&fd, 1, 100);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const bool close_request =
          (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
          reinterpret_cast<xcb_client_message_event_t*>(event)->data.data32[0] == delete_window;
      std::free(event);
      if (close_request) {
        Log(log_path, "close-request");
        if (!ignore_close) {
          xcb_destroy_window(connection, window);
          display.Sync();
          return 0;
        }
      }
    }
  }
  return 0;
}
