#pragma once

class QApplication;

namespace ui {
class TForm_vexlo;
}

namespace app {

// One operator window per PC. Looks for a running instance's main window by its window class
// "TForm_vexlo" and its caption (both compared whole, ignoring letter case); when there is one,
// restores it from minimised, brings it to the front and returns true, and the caller ends.
bool BringRunningInstanceToFront();

// Sets the application's title and the window class under which its main window is known.
void PrepareApplication(QApplication& application);

// Makes the main window findable by a later start and lets that start restore it.
void RegisterMainWindow(ui::TForm_vexlo& window);

}  // namespace app
