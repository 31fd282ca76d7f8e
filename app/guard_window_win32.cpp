#include <windows.h>

#include "app/guard_window.h"

namespace app {

bool RestoreOwnerOfWindow(const char* window_class, const char* caption) {
  HWND found = FindWindowA(window_class, caption);
  if (found == nullptr) {
    return false;
  }
  // Posted, not sent: the running copy may be busy (its step engine blocks for 5 s before each
  // reset) or hung, and a later start must end at once all the same. The copy restores itself
  // when it next handles its messages.
  if (HWND owner = GetWindow(found, GW_OWNER); owner != nullptr) {
    PostMessageA(owner, WM_SYSCOMMAND, SC_RESTORE, 0);
    SetForegroundWindow(owner);
  }
  return true;
}

std::uintptr_t CreateFindableWindow(std::uintptr_t owner, const char* window_class,
                                    const char* caption) {
  WNDCLASSA registered{};
  registered.lpfnWndProc = DefWindowProcA;
  registered.hInstance = GetModuleHandleA(nullptr);
  registered.lpszClassName = window_class;
  RegisterClassA(&registered);  // fails harmlessly when the class is registered already
  HWND window =
      CreateWindowExA(WS_EX_TOOLWINDOW, window_class, caption, WS_POPUP, 0, 0, 0, 0,
                      reinterpret_cast<HWND>(owner), nullptr, registered.hInstance, nullptr);
  return reinterpret_cast<std::uintptr_t>(window);
}

}  // namespace app
