// The guard on Windows. Qt registers its windows under class names of its own, so the main
// window is made findable through a hidden top-level window of class "TForm_vexlo" with the main
// window's caption, owned by the Qt main window. A later start finds it, restores its owner
// (the Qt main window) and brings it to the front.
#include <windows.h>

#include <QApplication>

#include "app/instance_guard.h"
#include "ui/main_window.h"

namespace app {

namespace {

constexpr wchar_t kWindowClass[] = L"TForm_vexlo";

}  // namespace

bool BringRunningInstanceToFront() {
  HWND found = FindWindowA("TForm_vexlo", ui::kMainWindowCaption);
  if (found == nullptr) {
    return false;
  }
  HWND owner = GetWindow(found, GW_OWNER);
  if (owner != nullptr) {
    SendMessageA(owner, WM_SYSCOMMAND, SC_RESTORE, 0);
    SetForegroundWindow(owner);
  }
  return true;
}

void PrepareApplication(QApplication& application) {
  application.setApplicationName(ui::kApplicationTitle);
}

void RegisterMainWindow(ui::TForm_vexlo& window) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kWindowClass;
  RegisterClassW(&window_class);
  const auto owner = reinterpret_cast<HWND>(window.winId());
  const std::wstring caption = QString(ui::kMainWindowCaption).toStdWString();
  // Hidden, owned by the main window, destroyed with it.
  CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, caption.c_str(), WS_POPUP, 0, 0, 0, 0, owner,
                  nullptr, window_class.hInstance, nullptr);
}

}  // namespace app
