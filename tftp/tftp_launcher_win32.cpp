/*
 * Asks a running server window to close, then starts the server hidden.
 */
#include <windows.h>
// shellapi.h builds on windows.h, so it comes after it.
#include <shellapi.h>

#include "tftp/tftp_launcher.h"

namespace tftp {

void RestartTftpServer(std::uintptr_t owner_window, std::chrono::milliseconds close_limit) {
  if (HWND server = FindWindowA(nullptr, kServerWindowTitle); server != nullptr) {
    DWORD_PTR ignored = 0;
    // The wait ends when the window has handled WM_CLOSE, when close_limit runs out, or early if
    // the window counts as hung.
    SendMessageTimeoutA(server, WM_CLOSE, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                        static_cast<UINT>(close_limit.count()), &ignored);
  }
  ShellExecuteA(reinterpret_cast<HWND>(owner_window), "open", kServerProgram, nullptr, nullptr,
                SW_HIDE);
}

}  // namespace tftp
