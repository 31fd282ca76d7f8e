/*
 * Feeds device output to the window and reads its status bar back: elapsed time, tallies, colours
 * and places of the panels. RunUnit takes an armed unit through to its verdict, while the clock
 * tests mostly set the time or the pending start themselves and call the timer's handler directly,
 * so that they need not wait for real seconds.
 */
#include "tests/support/window_fixture.h"

namespace {

using ui::StatusPanels;

class StatusBarTest : public WindowTest {
 protected:
  // The engine blocks before each of its two reset commands; with the waits at zero, RunUnit
  // passes both without delay.
  StatusBarTest() { window.ShortenResetWaits(std::chrono::milliseconds(0)); }

  // Walks an armed unit through the whole dialogue; "done" at step 5 decides its verdict.
  void RunUnit(bool done) {
    // Both texts must satisfy the identity step, or the unit would fail there and RunUnit(true)
    // could not end in PASS.
    Wan()->setText("00:1A:2B:3C:4D:5E");
    Sn()->setText("QRMX770261216000001");
    run::ArmUnit(run);
    for (const char* chunk :
         {"Hit any key to stop autoboot", "ath>", "ath>", "Hit any key to stop autoboot", "ath>"}) {
      Feed(chunk);
    }
    // Both chunks carry the prompt, so the script moves on to step 6 either way and the missing
    // "done" shows only at the verdict.
    Feed(done ? "done\r\nath>" : "ath>");
    Feed("ath>");
    Feed("## Booting image at 9f050000");
  }

  QTimer* Clock() { return Control<QTimer>("Timer1"); }
};

// The last check waits for the running timer itself; nothing here calls its handler.
TEST_F(StatusBarTest, UnitStartShowsOneSecondAndRunsTheClock) {
  run::ArmUnit(run);
  Feed("U-Boot 1.1.4\r\n");
  EXPECT_EQ(Panel(StatusPanels::kTime), "time:0:00:01");
  EXPECT_TRUE(Clock()->isActive());
  EXPECT_TRUE(WaitFor([&] { return Panel(StatusPanels::kTime) == "time:0:00:02"; }));
}

// The first chunk uses up the first pending start and sets the time to one second. Arming again
// makes a start pending while the timer still runs, and its ticks must not count until the next
// unit's first chunk.
TEST_F(StatusBarTest, TicksWhileTheStartIsPendingChangeNothing) {
  run::ArmUnit(run);
  Feed("U-Boot 1.1.4\r\n");
  run::ArmUnit(run);
  window.Timer1Timer();
  window.Timer1Timer();
  EXPECT_EQ(Panel(StatusPanels::kTime), "time:0:00:01");
  EXPECT_EQ(run.ElapsedTime, run::kOneSecond);
}

struct TickCase {
  const char* name;
  int seconds_before;
  const char* shown_after;
  friend void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }
};

class ClockTickTest : public StatusBarTest, public ::testing::WithParamInterface<TickCase> {};

// No unit is armed here, so no pending start holds the tick back.
TEST_P(ClockTickTest, AddsOneSecondAndShowsHoursMinutesSeconds) {
  run.ElapsedTime = GetParam().seconds_before * run::kOneSecond;
  window.Timer1Timer();
  EXPECT_EQ(Panel(StatusPanels::kTime), GetParam().shown_after);
}

// 35999 s is 9:59:59, so one tick carries through seconds and minutes into a two-digit hour. 86399
// s is 23:59:59, and the next tick shows 0:00:00 because the display wraps after a day.
INSTANTIATE_TEST_SUITE_P(Cases, ClockTickTest,
                         ::testing::Values(TickCase{"FirstTick", 1, "time:0:00:02"},
                                           TickCase{"TenHours", 35999, "time:10:00:00"},
                                           TickCase{"Midnight", 86399, "time:0:00:00"}),
                         [](const ::testing::TestParamInfo<TickCase>& info) {
                           return info.param.name;
                         });

TEST_F(StatusBarTest, TalliesCountPassAndFailAndTheClockStopsAtTheVerdict) {
  RunUnit(true);
  EXPECT_EQ(StatusWord()->text(), "PASS");
  EXPECT_EQ(Panel(StatusPanels::kPass), "pass: 1");
  EXPECT_FALSE(Clock()->isActive());
  const QString final_time = Panel(StatusPanels::kTime);

  Control<QPushButton>("Button_reset")->click();  // the next MAC scan would clear the list too
  RunUnit(false);
  EXPECT_EQ(StatusWord()->text(), "FAIL");
  EXPECT_EQ(Panel(StatusPanels::kPass), "pass: 1");
  EXPECT_EQ(Panel(StatusPanels::kFail), "fail: 1");
  EXPECT_EQ(window.ErrorListText(), Gbk("run firmware_upd未完成") + "\r\ndone=0\r\n");
  // The second unit's first chunk puts the clock back to one second, so both units end on the same
  // time as long as no tick falls inside either run.
  EXPECT_EQ(Panel(StatusPanels::kTime), final_time);
}

TEST_F(StatusBarTest, EndOfUnitReopensTheEntryFields) {
  RunUnit(true);
  ExpectReadyForTheNextUnit();
}

// The figures are written out here, not taken from the window's code, so a change of colour or
// layout has to be made in both places.
TEST_F(StatusBarTest, PanelsKeepTheirColours) {
  EXPECT_EQ(StatusBar()->PanelColor(StatusPanels::kTime), QColor(0, 0, 255));
  EXPECT_EQ(StatusBar()->PanelColor(StatusPanels::kPass), QColor(0, 128, 0));
  EXPECT_EQ(StatusBar()->PanelColor(StatusPanels::kFail), QColor(255, 0, 0));
  EXPECT_EQ(StatusBar()->PanelColor(StatusPanels::kNotice), QColor(128, 0, 128));
  EXPECT_EQ(StatusBar()->PanelRect(StatusPanels::kTime), QRect(0, 0, 170, 31));
  EXPECT_EQ(StatusBar()->PanelRect(StatusPanels::kNotice), QRect(410, 0, 530, 31));
}

}  // namespace
