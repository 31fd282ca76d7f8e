// On Linux the server's window is found by its title through the X window system and asked to
// close with the window system's own close request (WM_DELETE_WINDOW); the program is then
// started detached, without a terminal, from the working directory or the search path.
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "tftp/tftp_launcher.h"
#include "x11/x11_windows.h"

namespace tftp {

namespace {

void CloseRunningServer(std::chrono::milliseconds close_limit) {
  x11::Display display;
  if (!display.connected()) {
    return;
  }
  const xcb_window_t server = display.FindWindow([&display](xcb_window_t window) {
    return x11::EqualIgnoringCase(display.Title(window), kServerWindowTitle);
  });
  if (server == XCB_WINDOW_NONE) {
    return;
  }
  display.SendClientMessage(server, server, display.Atom("WM_PROTOCOLS"), XCB_EVENT_MASK_NO_EVENT,
                            display.Atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME);
  display.Sync();
  const auto deadline = std::chrono::steady_clock::now() + close_limit;
  while (display.Exists(server) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool IsExecutable(const std::filesystem::path& file) {
  return std::filesystem::is_regular_file(file) && access(file.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> LocateServer() {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error) / kServerProgram;
  if (!error && IsExecutable(here)) {
    return here;
  }
  const char* search_path = std::getenv("PATH");
  std::istringstream directories(search_path != nullptr ? search_path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    if (!directory.empty() && IsExecutable(std::filesystem::path(directory) / kServerProgram)) {
      return std::filesystem::path(directory) / kServerProgram;
    }
  }
  return std::nullopt;
}

void StartServer() {
  const std::optional<std::filesystem::path> program = LocateServer();
  if (!program) {
    return;
  }
  QProcess server;
  server.setProgram(QString::fromStdString(program->string()));
  server.setStandardInputFile(QProcess::nullDevice());
  server.setStandardOutputFile(QProcess::nullDevice());
  server.setStandardErrorFile(QProcess::nullDevice());
  server.startDetached();
}

}  // namespace

void RestartTftpServer(std::uintptr_t, std::chrono::milliseconds close_limit) {
  CloseRunningServer(close_limit);
  StartServer();
}

}  // namespace tftp
