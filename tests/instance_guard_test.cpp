// Starts the real program twice on an X display with a window manager and checks that the
// second start hands over to the first.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <functional>
#include <memory>

#include "tests/support/wait.h"
#include "tests/support/x11_desktop.h"

namespace {

// A window must match both class and caption to count as the running program; LookalikeTest
// changes one of them at a time.
const std::string kClass = "TForm_vexlo";
const std::string kCaption = "QR-MX770_upgrade_tavrin v1.2";

// Each test starts copies of the program through Start and watches their windows over its own X
// connection. The window manager is shared by a whole suite.
class InstanceGuardTest : public ::testing::Test {
 protected:
  // Runs once for each suite, so LookalikeTest, which inherits it, starts a window manager of its
  // own.
  static void SetUpTestSuite() {
    window_manager_ = new QProcess;
    window_manager_->start("openbox", {});
    window_manager_->waitForStarted();
  }
  static void TearDownTestSuite() {
    window_manager_->kill();
    // The old window manager must be gone before the next suite starts one, since a display takes
    // only one at a time.
    window_manager_->waitForFinished();
    delete window_manager_;
  }

  void SetUp() override {
    ASSERT_TRUE(desktop_.connected()) << "needs an X display";
    // A started process has not necessarily taken over the display yet, so this polls until it
    // has.
    ASSERT_TRUE(WaitUntil([&] { return desktop_.WindowManagerRunning(); }));
  }

  void TearDown() override {
    // A copy left running would make the first start of the next test hand over to it and end.
    for (auto& process : instances_) {
      process->kill();
      process->waitForFinished();
    }
  }

  QProcess& Start() {
    // Held by pointer so that the references Start returns stay valid when the vector grows.
    instances_.push_back(std::make_unique<QProcess>());
    QProcess& process = *instances_.back();
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QRMX_APP_PATH, {});
    EXPECT_TRUE(process.waitForStarted());
    return process;
  }

  std::vector<xcb_window_t> MainWindows() { return desktop_.FindWindows(kClass, kCaption); }

  // Waits for the running copy's main window and minimises it through the window manager.
  void MinimiseTheOnlyWindow(xcb_window_t& window) {
    // The window comes back through the parameter because ASSERT macros need a function returning
    // void; callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(WaitUntil([&] { return MainWindows().size() == 1; }));
    window = MainWindows().front();
    // The window can exist before the window manager has taken it up, and the minimising goes
    // through that manager.
    ASSERT_TRUE(WaitUntil([&] { return desktop_.IsManaged(window); }));
    desktop_.Minimise(window);
    ASSERT_TRUE(WaitUntil([&] { return desktop_.IsMinimised(window); }));
  }

  X11Desktop desktop_;
  std::vector<std::unique_ptr<QProcess>> instances_;
  static QProcess* window_manager_;
};

QProcess* InstanceGuardTest::window_manager_ = nullptr;

TEST_F(InstanceGuardTest, SecondStartRestoresTheMinimisedFirstAndEnds) {
  QProcess& first = Start();
  xcb_window_t window = XCB_WINDOW_NONE;
  ASSERT_NO_FATAL_FAILURE(MinimiseTheOnlyWindow(window));

  QProcess& second = Start();
  ASSERT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(WaitUntil([&] { return !desktop_.IsMinimised(window); }));
  EXPECT_EQ(first.state(), QProcess::Running);
  // Still one window: the second start restored the first copy's window and left none of its own.
  EXPECT_EQ(MainWindows().size(), 1u);
}

// A copy blocked in a reset wait, or hung, handles no request: a later start must end at once
// all the same, and the copy comes back once it handles its events again.
TEST_F(InstanceGuardTest, SecondStartDoesNotWaitForAHungFirst) {
  QProcess& first = Start();
  xcb_window_t window = XCB_WINDOW_NONE;
  ASSERT_NO_FATAL_FAILURE(MinimiseTheOnlyWindow(window));

  // A stopped process keeps its X connection and its window, so the second start still finds it
  // but gets no response.
  kill(static_cast<pid_t>(first.processId()), SIGSTOP);
  QElapsedTimer timer;
  timer.start();
  QProcess& second = Start();
  const bool ended = second.waitForFinished(10000);
  const qint64 took = timer.elapsed();
  // The result and the time are taken while the first copy is stopped. It is continued before the
  // assertion, because a failing ASSERT leaves the test at once.
  kill(static_cast<pid_t>(first.processId()), SIGCONT);
  ASSERT_TRUE(ended) << "the second start waited for the hung first";
  EXPECT_LT(took, 3000) << "a second start ends within about a second";
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(WaitUntil([&] { return !desktop_.IsMinimised(window); }));
}

// The lookalike belongs to the test, and its caption differs only in letter case. The program
// takes it for a running copy and ends, while MainWindows, which goes by the exact caption, finds
// nothing.
TEST_F(InstanceGuardTest, CaptionLetterCaseIsIgnored) {
  const xcb_window_t lookalike = desktop_.CreateWindow(kClass, "qr-mx770_UPGRADE_TAVRIN V1.2");
  QProcess& second = Start();
  EXPECT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(MainWindows().empty());
  desktop_.DestroyWindow(lookalike);
}

struct LookalikeCase {
  const char* name;
  std::string window_class;
  std::string caption;
  friend void PrintTo(const LookalikeCase& c, std::ostream* os) { *os << c.name; }
};

class LookalikeTest : public InstanceGuardTest,
                      public ::testing::WithParamInterface<LookalikeCase> {};

TEST_P(LookalikeTest, DoesNotCountAsTheRunningInstance) {
  const xcb_window_t lookalike = desktop_.CreateWindow(GetParam().window_class, GetParam().caption);
  QProcess& started = Start();
  // Waiting for the main window first gives the check below its meaning: the process has got past
  // the search for a running copy and is still there.
  EXPECT_TRUE(WaitUntil([&] { return MainWindows().size() == 1; }));
  EXPECT_EQ(started.state(), QProcess::Running);
  desktop_.DestroyWindow(lookalike);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookalikeTest,
    ::testing::Values(LookalikeCase{"SameClassOtherCaption", kClass, "QR-MX770 upgrade"},
                      LookalikeCase{"SameCaptionOtherClass", "Other_form", kCaption}),
    [](const ::testing::TestParamInfo<LookalikeCase>& info) { return info.param.name; });

}  // namespace

int main(int argc, char** argv) {
  // QProcess needs an application object, so it is created here before any test runs; the tests
  // show no Qt windows of their own, so the core one is enough.
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
