/*
 * Plays the device's side of whole units over a pseudo-terminal and checks how the window passes,
 * fails, resets and closes. A unit needs a fixed order: OpenLine opens the port, ScanUnit arms the
 * run, then Exchange sends one piece of device output at a time and checks the engine's step and
 * its reply. The close question runs its own event loop inside window.close() or
 * SessionEndQuery(), so the answer is scheduled before that call. The session tests put a
 * recording fake in the session manager's place and call the query and the end as two separate
 * steps.
 */
#include <QMessageBox>
#include <QTranslator>
#include <memory>

#include "tests/support/pseudo_terminal.h"
#include "tests/support/window_fixture.h"
#include "ui/qt_translations.h"

namespace {

using namespace std::chrono_literals;

// The scanned digits 001A2B3C4D5E with colons added, which is the form the setmac command must
// carry.
const std::string kMac = "00:1A:2B:3C:4D:5E";
const std::string kSn = "QRMX770261216000001";

// The window with a pseudo-terminal as the device, playing the boot loader's side of a unit.
class WindowLifecycleTest : public WindowTest {
 protected:
  // Sets the window's reset waits to zero, so that they do not hold up the units played here.
  WindowLifecycleTest() { window.ShortenResetWaits(0ms); }

  QPushButton* OpenButton() { return Control<QPushButton>("BTN_OPENCOM"); }
  serial::CommPort* Port() { return Control<serial::CommPort>("Comm1"); }

  void OpenLine() {
    // The pseudo-terminal is added at the end of the list and chosen by the last index, since the
    // list may already hold the machine's own ports.
    Control<QComboBox>("ComboBox_COM")->addItem(QString::fromStdString(line.slave_path()));
    Control<QComboBox>("ComboBox_COM")
        ->setCurrentIndex(Control<QComboBox>("ComboBox_COM")->count() - 1);
    OpenButton()->click();
    // A failed ASSERT leaves only this helper, not the test that called it. The same holds for
    // ScanUnit, Exchange and PlayRestOfUnit.
    ASSERT_TRUE(Port()->IsOpen());
  }

  void ScanUnit() {
    Scan("001A2B3C4D5E");
    Scan(QString::fromStdString(kSn));
    // The run is not armed at the moment the second scan returns, so the test handles events until
    // it is. Output sent earlier could meet an engine that is not ready for it.
    ASSERT_TRUE(WaitFor([&] { return run.StartPending == 1; }));
  }

  // The device prints, the tool must answer with `reply` and reach `step`.
  void Exchange(const std::string& output, int step, const std::string& reply) {
    line.Send(output);
    // The port's data reaches the engine only while events are handled, so the wait must come
    // before the reply is read. Receive then takes just as many bytes as the reply has; anything
    // sent beyond that would turn up at the start of the next exchange and fail there.
    ASSERT_TRUE(WaitFor([&] { return run.StepIndex == step; })) << output;
    EXPECT_EQ(line.Receive(reply.size()), reply) << output;
  }

  void PlayUnit(bool firmware_done) {
    Exchange("U-Boot 1.1.4 (QR-MX770)\r\nHit any key to stop autoboot:  2 ", 1, "\r\r");
    PlayRestOfUnit(firmware_done);
  }

  // The rest of a unit whose first prompt has been answered.
  void PlayRestOfUnit(bool firmware_done) {
    // Steps 2 to 7 answer one prompt each. The same "ath> " brings a different command each time,
    // so the step alone decides what is sent. The text before a prompt is typical console output.
    Exchange("\r\nath> ", 2, "run uboot_upg\r");
    Exchange("TFTP from server 192.168.1.10; file 'u-boot.bin'\r\n#####\r\ndone\r\nath> ", 3,
             "reset\r");
    Exchange("U-Boot 1.1.4 (QR-MX770)\r\nHit any key to stop autoboot:  2 ", 4, "\r\r");
    Exchange("\r\nath> ", 5, "setmac " + kMac + " \"" + kSn + "\" 40592613 \r");
    // The "done" in this chunk is the one difference between a passing and a failing unit. The
    // earlier "done", printed after the u-boot transfer, is there in both and does not save the
    // failing one.
    Exchange(std::string("setmac ok\r\n") + (firmware_done ? "done\r\n" : "") + "ath> ", 6,
             "run firmware_upg\r");
    Exchange("Erasing flash...\r\nWriting firmware ######\r\nath> ", 7, "reset\r");
    // The last output gets no reply, so Exchange does not fit; the step going back to -1 shows
    // that the unit has ended.
    line.Send("U-Boot 1.1.4\r\n## Booting image at 9f050000 ...\r\n");
    ASSERT_TRUE(WaitFor([&] { return run.StepIndex == -1; }));
  }

  // Answers the close question as `answer` once it shows, after running `meanwhile`.
  void AnswerCloseQuestion(
      std::function<void(QMessageBox&)> answer, std::function<void()> meanwhile = [] {}) {
    // A timer of zero fires once the question's own event loop runs, so this must be called before
    // the close that brings the question up. The functions are captured by value because the
    // parameters are gone by then.
    QTimer::singleShot(0, [this, answer, meanwhile] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      // Copied into the fixture now, because the box no longer exists when the test looks at these
      // values.
      question_text = box->text();
      question_title = box->windowTitle();
      buttons = {box->button(QMessageBox::Yes)->text(), box->button(QMessageBox::No)->text()};
      default_is_yes = box->defaultButton() == box->button(QMessageBox::Yes);
      // Runs while the question is still open, so whatever it does happens under a modal box.
      meanwhile();
      answer(*box);
    });
  }

  // Escape and closing the box count as No, because Qt takes the No button as the escape button of
  // a Yes/No box. The signatures are alike so that a test can loop over them.
  static void ClickNo(QMessageBox& box) { box.button(QMessageBox::No)->click(); }
  static void PressEscape(QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }
  static void CloseTheBox(QMessageBox& box) { box.close(); }
  static void ClickYes(QMessageBox& box) { box.button(QMessageBox::Yes)->click(); }

  PseudoTerminal line;
  QString question_text;
  QString question_title;
  QStringList buttons;  // Yes, No
  bool default_is_yes = false;
};

TEST_F(WindowLifecycleTest, WholeUnitFromScanToPass) {
  OpenLine();
  ScanUnit();
  PlayUnit(/*firmware_done=*/true);
  EXPECT_EQ(StatusWord()->text(), "PASS");
  EXPECT_EQ(Panel(ui::StatusPanels::kPass), "pass: 1");
  EXPECT_EQ(Panel(ui::StatusPanels::kFail), "fail: 0");
  EXPECT_FALSE(Control<QTimer>("Timer1")->isActive());
  EXPECT_EQ(QApplication::focusWidget(), Wan());
  // The log still begins with the unit's first line, so nothing was cleared while the unit ran.
  EXPECT_TRUE(LogText().startsWith("U-Boot 1.1.4 (QR-MX770)"));
}

TEST_F(WindowLifecycleTest, WholeUnitFromScanToFail) {
  OpenLine();
  ScanUnit();
  PlayUnit(/*firmware_done=*/false);
  EXPECT_EQ(StatusWord()->text(), "FAIL");
  EXPECT_EQ(Panel(ui::StatusPanels::kFail), "fail: 1");
  // A failed unit leaves two messages, the second giving the recorded value of done, here 0.
  EXPECT_EQ(window.ErrorListText(), Gbk("run firmware_upd未完成") + "\r\ndone=0\r\n");
}

TEST_F(WindowLifecycleTest, ResetDuringARunningUnitLetsItGoOn) {
  OpenLine();
  ScanUnit();
  // The unit is now in step 1, with its first prompt answered and the next one awaited.
  Exchange("Hit any key to stop autoboot", 1, "\r\r");
  Control<QPushButton>("Button_reset")->click();
  EXPECT_EQ(LogText(), "");
  EXPECT_EQ(StatusWord()->text(), "WAITING");
  EXPECT_TRUE(Wan()->isEnabled());
  EXPECT_EQ(Wan()->text(), "");
  // The window looks as if it were waiting, yet the clock runs on, and the exchange below shows
  // that the engine still answers the prompt it was waiting for.
  EXPECT_TRUE(Control<QTimer>("Timer1")->isActive());
  Exchange("ath> ", 2, "run uboot_upg\r");
}

TEST_F(WindowLifecycleTest, ResetWhileArmedKeepsTheRunArmed) {
  OpenLine();
  ScanUnit();
  Control<QPushButton>("Button_reset")->click();
  // Armed means StartPending at 1 and step 0, before any output from the device. The reset must
  // leave the serial number locked and in place, since the coming run uses it.
  EXPECT_EQ(run.StartPending, 1);
  EXPECT_EQ(run.StepIndex, 0);
  EXPECT_FALSE(Sn()->isEnabled());
  EXPECT_EQ(Sn()->text().toStdString(), kSn);
}

TEST_F(WindowLifecycleTest, ResetIsAvailableBeforeAnyPortAndNotAfterAClose) {
  EXPECT_TRUE(Control<QPushButton>("Button_reset")->isEnabled());
  OpenLine();
  // The same button closes the open port, and closing locks the reset button.
  OpenButton()->click();
  EXPECT_FALSE(Control<QPushButton>("Button_reset")->isEnabled());
}

TEST_F(WindowLifecycleTest, CloseQuestionAnsweredOtherThanYesChangesNothing) {
  OpenLine();
  ScanUnit();
  Exchange("Hit any key to stop autoboot", 1, "\r\r");
  // The rounds share one unit, so each also starts from what the round before left behind; the
  // exchange at the end shows that the engine survived all three.
  for (auto* answer : {&ClickNo, &PressEscape, &CloseTheBox}) {
    AnswerCloseQuestion(answer);
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(Port()->IsOpen());
    EXPECT_EQ(run.StepIndex, 1);
    EXPECT_TRUE(run.PromptList.has_value());
  }
  EXPECT_EQ(question_text, QString::fromUtf8("确定退出吗?"));
  EXPECT_TRUE(default_is_yes);
  Exchange("ath> ", 2, "run uboot_upg\r");
}

struct LanguageCase {
  const char* name;
  QLocale locale;
  QStringList buttons;
  // GoogleTest prints the case by its name instead of dumping its bytes.
  friend void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }
};

class QuestionLanguageTest : public WindowLifecycleTest,
                             public ::testing::WithParamInterface<LanguageCase> {};

// The question is the tool's own; its buttons are Qt's, in the PC's language as the platform's
// own dialogs are.
TEST_P(QuestionLanguageTest, ButtonsSpeakThePcsLanguage) {
  // Owned by the test: deleting a QTranslator also takes it out of the application, so the next
  // language starts without this one.
  const std::unique_ptr<QTranslator> translator(
      ui::LoadQtTranslations(*QCoreApplication::instance(), GetParam().locale));
  AnswerCloseQuestion(&ClickNo);
  EXPECT_FALSE(window.close());
  EXPECT_EQ(question_text, QString::fromUtf8("确定退出吗?"));
  EXPECT_EQ(buttons, GetParam().buttons);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, QuestionLanguageTest,
    ::testing::Values(LanguageCase{"SimplifiedChinese", QLocale(QLocale::Chinese, QLocale::China),
                                   {QString::fromUtf8("是(&Y)"), QString::fromUtf8("否(&N)")}},
                      LanguageCase{"TraditionalChinese",
                                   QLocale(QLocale::Chinese, QLocale::Taiwan),
                                   {QString::fromUtf8("是(&Y)"), QString::fromUtf8("否(&N)")}},
                      LanguageCase{"English", QLocale(QLocale::English, QLocale::UnitedStates),
                                   {"&Yes", "&No"}}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return info.param.name; });

TEST_F(WindowLifecycleTest, UnitFinishesAndIsTalliedWhileTheQuestionIsOpen) {
  OpenLine();
  ScanUnit();
  // The whole unit is played from inside the question's event loop. Port data, engine and tally
  // must therefore go on under the modal box; if they stood still, the first wait for a step would
  // run out.
  AnswerCloseQuestion(&ClickNo, [this] { PlayUnit(true); });
  EXPECT_FALSE(window.close());
  EXPECT_EQ(Panel(ui::StatusPanels::kPass), "pass: 1");
  EXPECT_EQ(StatusWord()->text(), "PASS");
}

TEST_F(WindowLifecycleTest, YesWithThePortClosedEndsCleanly) {
  AnswerCloseQuestion(&ClickYes);
  EXPECT_TRUE(window.close());
  // Closing for good drops both lists; the tests below use an empty PromptList as the sign that
  // the script is gone.
  EXPECT_FALSE(run.PromptList.has_value());
  EXPECT_FALSE(run.CommandList.has_value());
}

TEST_F(WindowLifecycleTest, YesWithThePortOpenStopsItAndLateChunksNeverReachTheEngine) {
  OpenLine();
  ScanUnit();
  Exchange("Hit any key to stop autoboot", 1, "\r\r");
  AnswerCloseQuestion(&ClickYes);
  EXPECT_TRUE(window.close());
  EXPECT_FALSE(Port()->IsOpen());
  EXPECT_FALSE(run.PromptList.has_value());
  // At step 1 this prompt would normally lead to step 2 and send "run uboot_upg". The step staying
  // at 1 and 200 ms of silence on the line show that it was not handled.
  Feed("ath> ");  // a chunk that was still queued when the window closed
  EXPECT_EQ(run.StepIndex, 1);
  EXPECT_EQ(line.Receive(1, 200ms), "");
}

// The session manager as Qt hands it over when Windows asks whether it may shut down or log off.
struct FakeSessionEnd : ui::SessionEnd {
  bool allows_interaction = true;
  // Release and Cancel in the order they were called. Asking AllowsInteraction leaves no entry, so
  // an empty list means that neither of the two was called.
  std::vector<std::string> calls;
  bool AllowsInteraction() override { return allows_interaction; }
  void Release() override { calls.push_back("release"); }
  void Cancel() override { calls.push_back("cancel"); }
};

TEST_F(WindowLifecycleTest, SessionEndAnsweredNoIsRefusedAndChangesNothing) {
  OpenLine();
  ScanUnit();
  Exchange("Hit any key to stop autoboot", 1, "\r\r");
  FakeSessionEnd session;
  AnswerCloseQuestion(&ClickNo);
  window.SessionEndQuery(session);
  EXPECT_EQ(question_text, QString::fromUtf8("确定退出吗?"));
  // The interaction is given back first, then the session end is refused; after a Yes, "release"
  // stands alone.
  EXPECT_EQ(session.calls, (std::vector<std::string>{"release", "cancel"}));
  EXPECT_TRUE(Port()->IsOpen());
  EXPECT_TRUE(run.PromptList.has_value());
  Exchange("ath> ", 2, "run uboot_upg\r");
}

// A Yes only agrees: another program may still refuse the end, or the user cancel it.
TEST_F(WindowLifecycleTest, SessionEndAgreedToThenCancelledLeavesTheStationWorking) {
  OpenLine();
  ScanUnit();
  Exchange("Hit any key to stop autoboot", 1, "\r\r");
  FakeSessionEnd session;
  AnswerCloseQuestion(&ClickYes);
  window.SessionEndQuery(session);
  EXPECT_EQ(session.calls, std::vector<std::string>{"release"});
  EXPECT_TRUE(Port()->IsOpen());
  EXPECT_EQ(OpenButton()->text(), QString::fromUtf8("关闭串口"));
  EXPECT_TRUE(run.PromptList.has_value());
  // Plays on from step 1 to the end, to prove that agreeing has stopped neither the port nor the
  // script.
  PlayRestOfUnit(true);
  EXPECT_EQ(StatusWord()->text(), "PASS");
  // Emptied so that the text checked below can only come from a new question, not from the one
  // already answered.
  question_text.clear();
  AnswerCloseQuestion(&ClickNo);
  EXPECT_FALSE(window.close());
  EXPECT_EQ(question_text, QString::fromUtf8("确定退出吗?")) << "the next close asks";
}

struct SessionEndCase {
  const char* name;
  bool allows_interaction;
  std::vector<std::string> calls;
  friend void PrintTo(const SessionEndCase& c, std::ostream* os) { *os << c.name; }
};

class SessionEndTest : public WindowLifecycleTest,
                       public ::testing::WithParamInterface<SessionEndCase> {};

// Agreed (asked and answered Yes, or not allowed to ask), then the session really ends: the
// port closes and the script goes, and the window's close asks nothing.
TEST_P(SessionEndTest, EndThatFollowsClosesWithoutAskingAgain) {
  OpenLine();
  FakeSessionEnd session;
  session.allows_interaction = GetParam().allows_interaction;
  AnswerCloseQuestion(&ClickYes);
  window.SessionEndQuery(session);
  EXPECT_EQ(session.calls, GetParam().calls);
  // Agreeing closes nothing yet; the port goes only when SessionEnded follows.
  EXPECT_TRUE(Port()->IsOpen());
  bool closed_signal = false;
  // Connected before SessionEnded, because the signal is expected during that call.
  QObject::connect(&window, &ui::TForm_vexlo::WindowClosed, [&] { closed_signal = true; });
  window.SessionEnded();
  EXPECT_TRUE(closed_signal);
  EXPECT_FALSE(Port()->IsOpen());
  EXPECT_FALSE(run.PromptList.has_value());
  bool asked_again = false;
  // Should a question come up after all, its event loop runs this, which notes it and answers No,
  // so that the test fails instead of hanging.
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      asked_again = true;
      box->button(QMessageBox::No)->click();
    }
  });
  EXPECT_TRUE(window.close());
  EXPECT_FALSE(asked_again);
}

// Without leave to ask, no interaction was begun, so there is nothing to release and the list
// stays empty.
INSTANTIATE_TEST_SUITE_P(Ends, SessionEndTest,
                         ::testing::Values(SessionEndCase{"AnsweredYes", true, {"release"}},
                                           SessionEndCase{"NotAllowedToAsk", false, {}}),
                         [](const ::testing::TestParamInfo<SessionEndCase>& info) {
                           return info.param.name;
                         });

// Qt quits for other reasons too (the last window closed): without an agreed end, that changes
// nothing by itself.
TEST_F(WindowLifecycleTest, QuitWithoutAnAgreedEndLeavesTheCloseToTheQuestion) {
  OpenLine();
  // No SessionEndQuery came before this, so there is no agreement to act on and both port and
  // script stay.
  window.SessionEnded();
  EXPECT_TRUE(Port()->IsOpen());
  EXPECT_TRUE(run.PromptList.has_value());
}

}  // namespace
