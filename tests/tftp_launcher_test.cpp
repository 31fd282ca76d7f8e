// The TFTP server launcher against a stand-in server on an X display.
#include "tftp/tftp_launcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "run/run_record.h"
#include "tests/support/wait.h"
#include "tests/support/x11_desktop.h"
#include "ui/main_window.h"

namespace {

using namespace std::chrono_literals;

const std::string kTitle = "Tftpd32 by Ostrevik";

// Runs each test in a fresh working directory that may hold a "tftpd32.exe" starting the
// stand-in server.
class TftpLauncherTest : public ::testing::Test {
 protected:
  // The old working directory is saved before the body changes it, so the destructor can go back
  // there.
  TftpLauncherTest() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory_.path().toStdString());
    log_ = directory_.filePath("server.log").toStdString();
  }

  ~TftpLauncherTest() override {
    // Servers outlive the test that started them, so each process named in the log is killed. This
    // must happen while directory_, which holds the log, still exists, that is, before the members
    // are destroyed.
    for (const std::string& line : LogLines()) {
      std::istringstream words(line);
      std::string what;
      pid_t pid = 0;
      words >> what >> pid;
      kill(pid, SIGKILL);
    }
    std::filesystem::current_path(previous_);
  }

  void InstallServer(bool ignore_close = false) {
    const std::string script = directory_.filePath("tftpd32.exe").toStdString();
    // With exec the server replaces the shell, so no extra shell process stays behind.
    std::ofstream(script) << "#!/bin/sh\nexec '" << FAKE_TFTPD_PATH << "' --log '" << log_ << "'"
                          << (ignore_close ? " --ignore-close" : "") << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

  // A copy started earlier, as by the tool's previous run.
  void StartServerNow() {
    ASSERT_TRUE(QProcess::startDetached("./tftpd32.exe", {}));
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(WaitUntil([&] { return desktop_.FindWindows("", kTitle).size() == 1; }));
  }

  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    // Before any server has written, the file may not exist; the loop then never runs and the
    // result is empty.
    std::ifstream log(log_);
    for (std::string line; std::getline(log, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  std::vector<std::string> LogEvents() const {
    std::vector<std::string> events;
    for (const std::string& line : LogLines()) {
      // Keeps the word before the first space, so "started 4711" gives "started"; a line without a
      // space is kept whole.
      events.push_back(line.substr(0, line.find(' ')));
    }
    return events;
  }

  QTemporaryDir directory_;
  std::filesystem::path previous_;
  std::string log_;
  X11Desktop desktop_;
};

TEST_F(TftpLauncherTest, StartsOneCopyWhenNoneRuns) {
  ASSERT_TRUE(desktop_.connected()) << "needs an X display";
  InstallServer();
  tftp::RestartTftpServer();
  ASSERT_TRUE(WaitUntil([&] { return desktop_.FindWindows("", kTitle).size() == 1; }));
  // Gives a wrongly started second copy time to log itself before the events are compared.
  QThread::msleep(300);
  EXPECT_EQ(LogEvents(), std::vector<std::string>{"started"});
}

TEST_F(TftpLauncherTest, RunningCopyIsAskedToCloseBeforeTheNewOneStarts) {
  InstallServer();
  StartServerNow();
  tftp::RestartTftpServer();
  // Three events make the whole exchange: the old copy's start, its close request and the new
  // copy's start.
  ASSERT_TRUE(WaitUntil([&] { return LogEvents().size() == 3; }));
  EXPECT_EQ(LogEvents(), (std::vector<std::string>{"started", "close-request", "started"}));
  EXPECT_TRUE(WaitUntil([&] { return desktop_.FindWindows("", kTitle).size() == 1; }));
}

TEST_F(TftpLauncherTest, ServerIgnoringTheCloseDoesNotHangTheTool) {
  InstallServer(/*ignore_close=*/true);
  StartServerNow();
  const auto started = std::chrono::steady_clock::now();
  tftp::RestartTftpServer(0, 1s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Two windows show that the old copy is still open beside the new one.
  ASSERT_TRUE(WaitUntil([&] { return desktop_.FindWindows("", kTitle).size() == 2; }));
  EXPECT_EQ(LogEvents(), (std::vector<std::string>{"started", "close-request", "started"}));
}

TEST_F(TftpLauncherTest, WindowOpensNormallyWithoutTheServerProgram) {
  run::RunRecord run;
  ui::TForm_vexlo window(run);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // No modal widget means that the missing program raised no message box that would block the
  // operator.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(window.findChild<QPushButton*>("Button_reset")->isEnabled());
  EXPECT_EQ(run.PromptList->size(), 7u);
  EXPECT_TRUE(desktop_.FindWindows("", kTitle).empty());
}

TEST_F(TftpLauncherTest, MissingServerProgramIsIgnored) {
  tftp::RestartTftpServer();
  // A fixed pause, since there is no event to wait for when nothing should start.
  QThread::msleep(300);
  EXPECT_TRUE(desktop_.FindWindows("", kTitle).empty());
  EXPECT_TRUE(LogLines().empty());
}

}  // namespace

int main(int argc, char** argv) {
  // Qt needs the application object before any widget is made, and it has to outlive the tests
  // that make them.
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
