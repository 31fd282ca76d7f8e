/*
 * Compares the freshly shown window with the rows of kLayoutTable, then drives its status word,
 * error list, console log and reset button and reads back what they show. The table test runs once
 * for each row; most other tests work on the fixture's window and on run, the record the window
 * shares with the engine. Console output goes in through Feed, and the log may show it later than
 * the engine gets it, so a test that feeds a lot has to wait before reading the log. One test
 * builds its own window, to see the state before the first show.
 */
#include <QElapsedTimer>
#include <QGroupBox>
#include <QTextBlock>

#include "tests/support/layout_table.h"
#include "tests/support/window_fixture.h"

namespace {

// Each table row runs as a test of its own with a new window, so a failing row neither stops nor
// disturbs the others.
class ControlLayoutTest : public WindowTest, public ::testing::WithParamInterface<ControlCase> {};

// Tries one Qt class after another. None of these classes derives from another, so the order of
// the casts does not matter. Any other widget gives a null string, which Qt treats as equal to an
// empty one.
QString TextOf(QWidget* widget) {
  if (auto* box = qobject_cast<QGroupBox*>(widget)) {
    return box->title();
  }
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    return label->text();
  }
  if (auto* button = qobject_cast<QPushButton*>(widget)) {
    return button->text();
  }
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    return edit->text();
  }
  if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) {
    return memo->toPlainText();
  }
  if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    return combo->currentText();
  }
  return {};
}

TEST_P(ControlLayoutTest, StandsInItsBoxAtItsPlaceWithItsText) {
  const ControlCase& c = GetParam();
  auto* control = Control<QWidget>(c.name);
  ASSERT_NE(control, nullptr);
  // A geometry is relative to the parent, so the place in the next check means something only
  // together with the right box.
  EXPECT_EQ(control->parentWidget()->objectName(), c.parent);
  EXPECT_EQ(control->geometry(), c.geometry);
  // A null text means that the row says nothing about the text; an empty text is still compared.
  if (c.text != nullptr) {
    EXPECT_EQ(TextOf(control), QString::fromUtf8(c.text));
  }
  EXPECT_EQ(control->isEnabled(), c.enabled);
}

// The state right after start-up, once the window has been shown.
INSTANTIATE_TEST_SUITE_P(Controls, ControlLayoutTest, ::testing::ValuesIn(kLayoutTable),
                         [](const ::testing::TestParamInfo<ControlCase>& info) {
                           // GoogleTest builds the test's name from this, so row names must be
                           // unique and hold only letters, digits and underscores.
                           return info.param.name;
                         });

// Builds a window without showing it, which the fixture's window cannot stand in for. The prompts
// are still missing here, while the shown window has seven of them and an enabled Edit_WAN.
TEST(WindowCreationTest, LocksWanAndResetUntilShown) {
  run::RunRecord run;
  ui::TForm_vexlo window(run);
  EXPECT_FALSE(window.findChild<QLineEdit*>("Edit_WAN")->isEnabled());
  EXPECT_FALSE(window.findChild<QPushButton*>("Button_reset")->isEnabled());
  EXPECT_TRUE(window.findChild<QLineEdit*>("Edit_sn")->isEnabled());
  EXPECT_FALSE(window.findChild<QTimer*>("Timer1")->isActive());
  EXPECT_FALSE(window.findChild<QTimer*>("Timer3")->isActive());
  EXPECT_FALSE(run.PromptList.has_value());
}

TEST_F(WindowTest, StartsWaitingWithTheWanFieldFocusedAndTheClockStopped) {
  EXPECT_EQ(window.windowTitle(), "QR-MX770_upgrade_tavrin v1.2");
  EXPECT_EQ(window.size(), QSize(940, 687));
  EXPECT_EQ(QApplication::focusWidget(), Wan());
  EXPECT_EQ(StatusWord()->text(), "WAITING");
  EXPECT_EQ(Panel(ui::StatusPanels::kTime), "time:0:00:00");
  EXPECT_EQ(Panel(ui::StatusPanels::kPass), "pass: 0");
  EXPECT_EQ(Panel(ui::StatusPanels::kFail), "fail: 0");
  EXPECT_FALSE(Control<QTimer>("Timer1")->isActive());
  // -1 means that no unit is in progress; a unit that has finished comes back to this value.
  EXPECT_EQ(run.StepIndex, -1);
  EXPECT_EQ(run.PromptList->size(), 7u);
  // isVisible() is true only when all the parents are shown too, so this also needs the window on
  // screen.
  EXPECT_TRUE(Control<QLabel>("ImageOff")->isVisible());
  EXPECT_FALSE(Control<QLabel>("ImageOn")->isVisible());
}

TEST_F(WindowTest, SelectorsOfferTheirFixedItems) {
  QComboBox* rates = Control<QComboBox>("ComboBox_BIT");
  QStringList items;
  for (int i = 0; i < rates->count(); ++i) {
    items << rates->itemText(i);
  }
  EXPECT_EQ(items, (QStringList{"110", "300", "1200", "2400", "4800", "9600", "19200", "38400",
                                "57600", "115200", "230400", "460800", "921600"}));
  EXPECT_EQ(Model()->count(), 1);
}

TEST_F(WindowTest, TabOrderFollowsTheOperatorsPath) {
  // The first control gets the focus by hand, and each Tab then goes to whichever control has it.
  // Qt skips disabled controls, so all ten must be enabled, and a memo that took Tab as input
  // would keep the focus and fail here.
  const char* const order[] = {"BTN_OPENCOM",   "ComboBox_COM", "ComboBox_BIT",  "Button_reset",
                               "Memo_FEEDBACK", "Memo_ERROR",   "ComboBox_TYPE", "Edit_WAN",
                               "Edit_sn",       "Memo_set"};
  Control<QWidget>(order[0])->setFocus(Qt::TabFocusReason);
  for (std::size_t i = 1; i < std::size(order); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Control<QWidget>(order[i])) << "after " << order[i - 1];
  }
}

struct StatusCase {
  run::StatusWord word;
  const char* text;
  QColor color;
};

TEST_F(WindowTest, StatusWordShowsEachStateInItsColourAndFitsItsText) {
  // Waiting comes last because the window starts with it: in this order each call really changes
  // the word, and the last one has to bring black back after red.
  const StatusCase cases[] = {{run::StatusWord::Pass, "PASS", QColor(0, 255, 0)},
                              {run::StatusWord::Fail, "FAIL", QColor(255, 0, 0)},
                              {run::StatusWord::Error, "ERROR", QColor(255, 0, 0)},
                              {run::StatusWord::Waiting, "WAITING", QColor(0, 0, 0)}};
  // Measured while the label still shows the starting WAITING, as the width that the shorter PASS
  // must stay below at the end.
  int waiting_width = StatusWord()->width();
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.text);
    window.ShowStatus(c.word);
    EXPECT_EQ(StatusWord()->text(), c.text);
    EXPECT_EQ(StatusWord()->palette().color(QPalette::WindowText), c.color);
    EXPECT_EQ(StatusWord()->pos(), QPoint(8, 17));
    EXPECT_EQ(StatusWord()->size(), StatusWord()->sizeHint());
  }
  window.ShowStatus(run::StatusWord::Pass);
  EXPECT_LT(StatusWord()->width(), waiting_width);
}

TEST_F(WindowTest, ErrorListKeepsMessagesInOrderEachEndingInCrLf) {
  window.AppendError("one");
  window.AppendError(Gbk("升级uboot失败"));
  window.AppendError("three");
  // The list's text is bytes in the encoding of Gbk(), with CR LF after the last message too. The
  // box holds the decoded text, one block for each message, so block 1 is the second message.
  EXPECT_EQ(window.ErrorListText(), "one\r\n" + Gbk("升级uboot失败") + "\r\nthree\r\n");
  EXPECT_EQ(ErrorBox()->document()->findBlockByNumber(1).text(),
            QString::fromUtf8("升级uboot失败"));
  window.ClearErrors();
  EXPECT_EQ(window.ErrorListText(), "");
  EXPECT_TRUE(ErrorBox()->toPlainText().isEmpty());
}

TEST_F(WindowTest, ConsoleLogShowsTheDevicesLinesAndKeepsItsEndInView) {
  Feed("U-Boot 1.1.4\r\n");
  // The length of 12 keeps the NUL and what follows it; without it the string would end after
  // DRAM. The chunk ends in CR and the next begins with LF, and the two together must give one
  // line break, not two. The NUL shows as the visible sign U+2400.
  Feed(std::string("DRAM\0 64 MB\r", 12));
  Feed("\nath> ");
  EXPECT_EQ(LogText(), QString("U-Boot 1.1.4\nDRAM") + QChar(0x2400) + " 64 MB\nath> ");
  // Enough lines to overflow the view, so that the scroll bar has somewhere to go.
  for (int i = 0; i < 200; ++i) {
    Feed("line\r\n");
  }
  EXPECT_TRUE(LogText().endsWith("line\nline\n"));
  EXPECT_GT(ConsoleLog()->verticalScrollBar()->value(), 0);
  EXPECT_TRUE(ConsoleLog()->viewport()->rect().contains(ConsoleLog()->cursorRect()));
  // characterCount() includes the closing paragraph mark, so the last cursor position is one less.
  EXPECT_EQ(ConsoleLog()->textCursor().position(), ConsoleLog()->document()->characterCount() - 1);
}

// A flood of chunks goes to the engine one by one at once, while the log takes in their text
// together at its next refresh instead of laying out and painting for every chunk; a chunk after
// a quiet spell shows at once.
TEST_F(WindowTest, ConsoleLogRefreshesAtItsOwnPaceWhileChunksFlood) {
  int refreshes = 0;
  QObject::connect(ConsoleLog(), &QPlainTextEdit::textChanged, [&] { ++refreshes; });
  QElapsedTimer flood;
  flood.start();
  Feed("first\r\n");
  // Delivers posted events but fires no timers, so text that shows up here did not wait for a
  // timed refresh.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(ConsoleLog()->toPlainText(), "first\n");
  // Puts the engine at the first prompt, so that the autoboot line inside the flood gets an answer
  // and moves it to step 1.
  run.StepIndex = 0;
  for (int i = 0; i < 50; ++i) {
    Feed(i == 25 ? "Hit any key to stop autoboot:  2 " : "line\r\n");
    QCoreApplication::sendPostedEvents();
    if (i == 25) {
      EXPECT_EQ(run.StepIndex, 1);  // answered before the log has shown the prompt
    }
  }
  // Taken before the wait below, which would add its own time to the flood's.
  const bool within_one_refresh = flood.elapsed() < ui::ConsoleLog::kRefresh.count();
  ASSERT_TRUE(WaitFor([&] { return ConsoleLog()->toPlainText().endsWith("line\n"); }));
  // Of the 50 chunks, number 25 is the prompt, which leaves 49 lines. The prompt has no line end,
  // so the next chunk continues on its line.
  EXPECT_EQ(LogText().count("line\n"), 49);
  EXPECT_TRUE(LogText().contains("line\nHit any key to stop autoboot:  2 line\n"));
  if (within_one_refresh) {  // a slow machine may see a refresh between the chunks
    // One refresh for the first chunk, shown at once, and one for the 50 chunks of the flood
    // together.
    EXPECT_EQ(refreshes, 2);
  }
  // Twice the refresh interval makes sure that the last refresh lies far enough back for the next
  // chunk to show at once.
  QTest::qWait(2 * static_cast<int>(ui::ConsoleLog::kRefresh.count()));
  Feed("after a quiet spell\r\n");
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(ConsoleLog()->toPlainText().endsWith("after a quiet spell\n"));
}

TEST_F(WindowTest, ResetClearsTheWindowButNotTheRun) {
  window.AppendError("message");
  Feed("console\r\n");
  Sn()->setText("QRMX770261216000001");
  // A step in the middle of a unit, set by hand, so that a reset which restarted or ended the run
  // would show.
  run.StepIndex = 4;
  Control<QPushButton>("Button_reset")->click();
  EXPECT_EQ(LogText(), "");
  EXPECT_EQ(window.ErrorListText(), "");
  EXPECT_EQ(StatusWord()->text(), "WAITING");
  EXPECT_TRUE(Wan()->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), Wan());
  EXPECT_EQ(Sn()->text(), "QRMX770261216000001");
  EXPECT_EQ(run.StepIndex, 4);
}

}  // namespace
