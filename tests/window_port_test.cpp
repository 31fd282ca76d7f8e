/*
 * Opens and closes the serial port through the window's one button and checks what each click
 * changes, or must leave alone when the open fails. The button's caption tells the state: it
 * offers to close while the port is open and to open while it is closed. Successful opens use a
 * pseudo-terminal added to the port list. Failing ones go through ClickIntoErrorBox, which
 * schedules the answer to the modal box before the click, and the tests compare snapshots from
 * before and after.
 */
#include <QMessageBox>
#include <QProcess>
#include <thread>

#include "tests/support/pseudo_terminal.h"
#include "tests/support/window_fixture.h"

namespace {

using namespace std::chrono_literals;

const QString kOpenCaption = QString::fromUtf8("打开串口");
const QString kCloseCaption = QString::fromUtf8("关闭串口");

class WindowPortTest : public WindowTest {
 protected:
  QPushButton* OpenButton() { return Control<QPushButton>("BTN_OPENCOM"); }
  QComboBox* Ports() { return Control<QComboBox>("ComboBox_COM"); }
  QComboBox* Rates() { return Control<QComboBox>("ComboBox_BIT"); }

  // Appends the path and selects the last entry, so a path the machine does not list can be chosen
  // too.
  void SelectPort(const std::string& path) {
    Ports()->addItem(QString::fromStdString(path));
    Ports()->setCurrentIndex(Ports()->count() - 1);
  }

  void OpenLine() {
    SelectPort(line.slave_path());
    OpenButton()->click();
    ASSERT_EQ(OpenButton()->text(), kCloseCaption);
  }

  // Clicks the open button expecting the error box; returns its caption and text.
  std::pair<QString, QString> ClickIntoErrorBox() {
    std::pair<QString, QString> seen;
    // The click does not return while the error box is open, so the reader of the box is set up
    // first and runs in the box's event loop.
    QTimer::singleShot(0, [&seen] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box != nullptr) {
        seen = {box->windowTitle(), box->text()};
        box->accept();
      }
    });
    OpenButton()->click();
    return seen;
  }

  // The parts of the window a failed open must leave alone.
  struct Snapshot {
    QString caption, log, wan, sn;
    bool ports_enabled, rates_enabled, lamp_off_shown, reset_enabled;
    std::string errors;
    int step;
    // Compares all the fields, so a field added to the struct takes part without further work.
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot Take() {
    // The values go in by position and several neighbours share a type, so the order must match
    // the struct's: two swapped bools would still compile.
    return {OpenButton()->text(),
            LogText(),
            Wan()->text(),
            Sn()->text(),
            Ports()->isEnabled(),
            Rates()->isEnabled(),
            Control<QLabel>("ImageOff")->isVisible(),
            Control<QPushButton>("Button_reset")->isEnabled(),
            window.ErrorListText(),
            run.StepIndex};
  }

  PseudoTerminal line;
};

TEST_F(WindowPortTest, OpeningReadiesTheWindowForANewUnit) {
  // Leaves traces of an earlier unit everywhere: log, message, status word, 75 seconds on the
  // clock and an armed start. Each check below then sees a real change, or something deliberately
  // kept.
  Feed("old output\r\n");
  Scan("AABBCCDDEEFF");
  Scan("QRMX770261216000001");
  ASSERT_TRUE(WaitFor([&] { return run.StartPending == 1; }));
  window.AppendError("old message");
  window.ShowStatus(run::StatusWord::Pass);
  run.ElapsedTime = 75 * run::kOneSecond;

  OpenLine();
  EXPECT_FALSE(Ports()->isEnabled());
  EXPECT_FALSE(Rates()->isEnabled());
  EXPECT_TRUE(Control<QLabel>("ImageOn")->isVisible());
  EXPECT_FALSE(Control<QLabel>("ImageOff")->isVisible());
  EXPECT_EQ(LogText(), "");
  EXPECT_EQ(window.ErrorListText(), "");
  ExpectReadyForTheNextUnit();
  EXPECT_EQ(run.StepIndex, 0);
  EXPECT_EQ(run.StartPending, 1);  // a pending start stays pending
  EXPECT_EQ(run.ElapsedTime, 0.0);
  EXPECT_TRUE(Control<QPushButton>("Button_reset")->isEnabled());
  EXPECT_EQ(Panel(ui::StatusPanels::kTime), "time:0:00:00");
  // Opening leaves the last result on show; it is closing that puts the word back to WAITING.
  EXPECT_EQ(StatusWord()->text(), "PASS");
}

TEST_F(WindowPortTest, ClosingPutsTheWindowBackToWaiting) {
  OpenLine();
  run.ElapsedTime = 5 * run::kOneSecond;
  // Moves the engine from step 0, set by the open, to step 1, so that the check on StepIndex below
  // can tell whether closing touches the run.
  Feed("Hit any key to stop autoboot");
  window.ShowStatus(run::StatusWord::Fail);
  window.AppendError("message");
  Wan()->setText("00:1A");
  OpenButton()->click();

  EXPECT_EQ(OpenButton()->text(), kOpenCaption);
  EXPECT_TRUE(Ports()->isEnabled());
  EXPECT_TRUE(Rates()->isEnabled());
  EXPECT_TRUE(Control<QLabel>("ImageOff")->isVisible());
  EXPECT_FALSE(Control<QLabel>("ImageOn")->isVisible());
  EXPECT_EQ(LogText(), "");
  EXPECT_EQ(window.ErrorListText(), "");
  EXPECT_EQ(StatusWord()->text(), "WAITING");
  EXPECT_EQ(StatusWord()->palette().color(QPalette::WindowText), QColor(0, 0, 0));
  EXPECT_FALSE(Control<QTimer>("Timer1")->isActive());
  EXPECT_FALSE(Control<QPushButton>("Button_reset")->isEnabled());
  // What belongs to the run or was typed by the operator outlives the close: the half-entered MAC,
  // the step and the elapsed time.
  EXPECT_EQ(Wan()->text(), "00:1A");
  EXPECT_EQ(run.StepIndex, 1);
  EXPECT_EQ(run.ElapsedTime, 5 * run::kOneSecond);
}

TEST_F(WindowPortTest, EngineAnswersThroughThePortAndShowsTheConsole) {
  OpenLine();
  line.Send("U-Boot 1.1.4\r\nHit any key to stop autoboot:  2 ");
  ASSERT_TRUE(WaitFor([&] { return run.StepIndex == 1; }));
  // The two carriage returns have gone all the way through the open port and back to the device's
  // side.
  EXPECT_EQ(line.Receive(2), "\r\r");
  EXPECT_EQ(LogText(), "U-Boot 1.1.4\nHit any key to stop autoboot:  2 ");
}

TEST_F(WindowPortTest, ChunkReadJustBeforeACloseArrivesAfterIt) {
  OpenLine();
  line.Send("late chunk\r\n");
  // Sleeping here handles no events, while the port goes on reading in the background, so the
  // chunk is left waiting in the queue when the click closes the port.
  std::this_thread::sleep_for(500ms);  // read and posted, not yet handled
  OpenButton()->click();
  EXPECT_EQ(ConsoleLog()->toPlainText(), "");  // emptied, before anything more is handled
  // Closing empties the log but does not drop what is already queued, so the chunk shows up in the
  // emptied log.
  EXPECT_TRUE(WaitFor([&] { return LogText() == "late chunk\n"; }));
}

TEST_F(WindowPortTest, FailedOpenShowsTheErrorAndChangesNothing) {
  Feed("console\r\n");
  window.AppendError("message");
  const Snapshot before = Take();
  struct Case {
    const char* name;
    std::string port;
  };
  PseudoTerminal held;
  serial::CommPort holder;
  serial::OpenError error{};
  // Held by a second CommPort in this same process, so the refusal does not depend on another
  // program.
  ASSERT_TRUE(holder.Open(held.slave_path(), 115200, error));
  for (const Case& c : {Case{"missing", "/dev/ttyQRMX_missing"}, Case{"held", held.slave_path()}}) {
    SCOPED_TRACE(c.name);
    // The snapshot leaves out the port list and its selection, so choosing a port after it was
    // taken does not count as a change.
    SelectPort(c.port);
    const auto [caption, text] = ClickIntoErrorBox();
    EXPECT_EQ(caption, "QR-LT190N upgrade marlow v1.2");
    EXPECT_EQ(text, "Error opening serial port.");
    EXPECT_EQ(Take(), before);
  }
  holder.Close();
  // The held port was the last one selected and still is, so the same click now succeeds.
  OpenButton()->click();  // once the other holder lets go, the port opens
  EXPECT_EQ(OpenButton()->text(), kCloseCaption);
}

// Another program (here flock(1), as a terminal program or a second tool would) holds the port.
TEST_F(WindowPortTest, OpenRefusedWhileAnotherProgramHoldsThePort) {
  QProcess holder;
  // -o: the lock stays with flock itself, so killing flock lets go of the port.
  holder.start("flock",
               {"-o", QString::fromStdString(line.slave_path()), "-c", "echo held; sleep 30"});
  // The word "held" is printed only once flock has the lock, so the click below cannot come too
  // early.
  ASSERT_TRUE(holder.waitForReadyRead(10000)) << "flock did not take the port";
  SelectPort(line.slave_path());
  const Snapshot before = Take();
  EXPECT_EQ(ClickIntoErrorBox().second, "Error opening serial port.");
  EXPECT_EQ(Take(), before);
  holder.kill();
  // Waits until the process is gone, and its lock with it, before trying again.
  holder.waitForFinished();
  OpenButton()->click();
  EXPECT_EQ(OpenButton()->text(), kCloseCaption);
}

TEST_F(WindowPortTest, NoPortListedShowsTheErrorBox) {
  // With an empty list there is no port name to open; this must end in the same box and message as
  // a missing port.
  Ports()->clear();
  const Snapshot before = Take();
  const auto [caption, text] = ClickIntoErrorBox();
  EXPECT_EQ(text, "Error opening serial port.");
  EXPECT_EQ(Take(), before);
}

TEST_F(WindowPortTest, MessageEndingInABlankGetsNoFullStop) {
  // This path exists but is not a terminal, so the open fails for another reason than a missing or
  // held port. Its message ends in a blank and must appear just so, with nothing added.
  SelectPort("/dev/null");
  EXPECT_EQ(ClickIntoErrorBox().second, "File handle is not a comm handle ");
}

}  // namespace
