// The guard on Windows. Qt registers its windows under class names of its own, so the main
// window is made findable through a hidden top-level window of class "TForm_vexlo" with the main
// window's caption, owned by the Qt main window. A later start finds it, restores its owner
// (the Qt main window) and brings it to the front.
#include <QApplication>

#include "app/guard_window.h"
#include "app/instance_guard.h"
#include "ui/main_window.h"

namespace app {

namespace {

constexpr char kWindowClass[] = "TForm_vexlo";

}  // namespace

bool BringRunningInstanceToFront() {
  return RestoreOwnerOfWindow(kWindowClass, ui::kMainWindowCaption);
}

void PrepareApplication(QApplication& application) {
  application.setApplicationName(ui::kApplicationTitle);
}

void RegisterMainWindow(ui::TForm_vexlo& window) {
  CreateFindableWindow(static_cast<std::uintptr_t>(window.winId()), kWindowClass,
                       ui::kMainWindowCaption);
}

}  // namespace app
