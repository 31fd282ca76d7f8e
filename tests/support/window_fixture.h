#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>

#include "run/run_record.h"
#include "serial/comm_port.h"
#include "tests/support/gbk.h"
#include "ui/console_log.h"
#include "ui/main_window.h"
#include "ui/status_panels.h"

// A shown, active operator window with its run record, and short-hands to reach its controls
// by their names.
class WindowTest : public ::testing::Test {
 protected:
  WindowTest() : window(run) {
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  template <typename T>
  T* Control(const char* name) {
    T* control = window.findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  QLineEdit* Wan() { return Control<QLineEdit>("Edit_WAN"); }
  QLineEdit* Sn() { return Control<QLineEdit>("Edit_sn"); }
  QComboBox* Model() { return Control<QComboBox>("ComboBox_TYPE"); }
  QLabel* StatusWord() { return Control<QLabel>("Label_info"); }
  QPlainTextEdit* ErrorBox() { return Control<QPlainTextEdit>("Memo_ERROR"); }
  QPlainTextEdit* ConsoleLog() { return Control<QPlainTextEdit>("Memo_FEEDBACK"); }
  ui::StatusPanels* StatusBar() { return Control<ui::StatusPanels>("StatusBar1"); }
  // The console log as the operator sees it, once the window has handled what is pending and
  // the log has caught up.
  QString LogText() {
    QCoreApplication::sendPostedEvents();
    window.console_log().Flush();
    return ConsoleLog()->toPlainText();
  }
  QString Panel(ui::StatusPanels::Panel panel) { return StatusBar()->PanelText(panel); }

  // Types into whatever has the focus, as a barcode scanner does.
  void Scan(const QString& code) {
    QWidget* target = QApplication::focusWidget();
    QTest::keyClicks(target != nullptr ? target : &window, code);
  }

  // Waits until the SN test, due 100 ms after the SN's last change, has run.
  void WaitForSnTest() {
    QTimer* timer = Control<QTimer>("Timer3");
    EXPECT_TRUE(WaitFor([timer] { return !timer->isActive(); }));
  }

  // Handles the window's events while it waits. Generous: on a loaded machine a chunk may take
  // seconds to arrive and be handled.
  static bool WaitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 30000);
  }

  // The entry fields are open, empty and the WAN field has the focus: ready for the next scan.
  void ExpectReadyForTheNextUnit() {
    EXPECT_TRUE(Wan()->isEnabled());
    EXPECT_TRUE(Sn()->isEnabled());
    EXPECT_TRUE(Model()->isEnabled());
    EXPECT_EQ(Wan()->text(), "");
    EXPECT_EQ(Sn()->text(), "");
    EXPECT_EQ(QApplication::focusWidget(), Wan());
  }

  void Feed(const std::string& chunk) { window.Comm1ReceiveData(chunk.data(), chunk.size()); }

  run::RunRecord run;
  ui::TForm_vexlo window;
};
