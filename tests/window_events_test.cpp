// The window's own event sequences, each as the operations it asks of the window, in order.
#include <gtest/gtest.h>

#include "run/window_events.h"
#include "tests/support/fake_window.h"
#include "tests/support/unit_event_log.h"

namespace {

// One row of the table: an event, and everything it must leave behind. The lists are compared
// whole, so an extra, missing or reordered call fails, and an empty list means that nothing may
// happen.
struct EventCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture; they only fit each
  // event's own parameters to this one signature.
  void (*event)(run::RunRecord&, FakeWindow&);
  std::vector<std::string> calls;
  std::int32_t step_after;
  std::vector<std::string> told;  // what the production record hears
  friend void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }
};

class WindowEventTest : public ::testing::TestWithParam<EventCase> {};

// The record before each event: a unit followed at step 3, 42 seconds in.
TEST_P(WindowEventTest, AsksTheWindowForItsSequenceAndTellsTheRecord) {
  run::RunRecord run;
  UnitEventLog told;
  // The record keeps only a pointer to the log, so `told` must live as long as events are run on
  // it.
  run.Events = &told;
  run::BuildScript(run);
  run.StepIndex = 3;
  // This is where the "after 42s" in the expected lines comes from; one clock tick makes it "time
  // 43s".
  run.ElapsedTime = 42 * run::kOneSecond;
  FakeWindow host;
  GetParam().event(run, host);
  EXPECT_EQ(host.TakeEvents(), GetParam().calls);
  EXPECT_EQ(run.StepIndex, GetParam().step_after);
  EXPECT_EQ(told.lines, GetParam().told);
}

// Only two rows move the step: Shown takes it from 3 to -1, with no unit followed, and PortOpened
// to 0. PortClosing tells the record nothing; the end of the unit is told by PortClosed.
INSTANTIATE_TEST_SUITE_P(
    Events, WindowEventTest,
    ::testing::Values(
        EventCase{"Shown",
                  [](run::RunRecord& run, FakeWindow& host) {
                    run::OnWindowShown(run, host.whole());
                  },
                  {"tftp restart", "log clear", "errors clear", "model unlock", "wan unlock",
                   "wan text ''", "focus wan", "reset enable", "time 0s"},
                  -1,
                  {}},
        EventCase{"Reset",
                  [](run::RunRecord&, FakeWindow& host) { run::OnResetPressed(host, host, host, host); },
                  {"log clear", "errors clear", "status WAITING", "model unlock", "wan unlock",
                   "wan text ''", "focus wan"},
                  3,
                  {}},
        EventCase{"PortOpened",
                  [](run::RunRecord& run, FakeWindow& host) {
                    // The old unit's end is told before the new port is followed, and with its 42
                    // s, although the window then shows 0 s.
                    run::OnPortOpened(run, host.whole(), "COM3");
                  },
                  {"port shown open", "log clear", "errors clear", "model unlock", "reopen entry",
                   "focus wan", "reset enable", "time 0s"},
                  0,
                  {"ended by new unit after 42s", "following COM3"}},
        EventCase{"PortClosing",
                  [](run::RunRecord&, FakeWindow& host) { run::OnPortClosing(host, host, host, host); },
                  {"log clear", "errors clear", "port stop", "port shown closed", "status WAITING",
                   "clock stop", "reset disable"},
                  3,
                  {}},
        EventCase{"PortClosed",
                  [](run::RunRecord& run, FakeWindow&) { run::OnPortClosed(run); },
                  {},
                  3,
                  {"ended by port closed after 42s"}},
        EventCase{"LineLost",
                  [](run::RunRecord& run, FakeWindow&) { run::OnLineLost(run); },
                  {},
                  3,
                  {"ended by line lost after 42s"}},
        EventCase{"ClockTick",
                  [](run::RunRecord& run, FakeWindow& host) { run::OnClockTick(run, host); },
                  {"time 43s"},
                  3,
                  {}},
        EventCase{"Closed",
                  [](run::RunRecord& run, FakeWindow& host) { run::OnWindowClosed(run, host); },
                  {"port stop"},
                  3,
                  {"ended by window closed after 42s"}}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return info.param.name; });

TEST(WindowEventsTest, ClockTicksWhileAStartIsPendingChangeNothing) {
  run::RunRecord run;
  // Arming leaves the start pending. The same tick that adds a second in the table above must then
  // neither count nor redraw the time.
  run::ArmUnit(run);
  FakeWindow host;
  run::OnClockTick(run, host);
  EXPECT_TRUE(host.TakeEvents().empty());
  EXPECT_EQ(run.ElapsedTime, 0);
}

TEST(WindowEventsTest, ShowingBuildsTheScriptAndClosingReleasesIt) {
  run::RunRecord run;
  FakeWindow host;
  run::OnWindowShown(run, host.whole());
  ASSERT_TRUE(run.PromptList.has_value());
  // The script has seven prompts; a change to its length must be made here too.
  EXPECT_EQ(run.PromptList->size(), 7u);
  run::OnWindowClosed(run, host);
  // Closing must empty both optionals, not merely leave empty lists in them.
  EXPECT_FALSE(run.PromptList.has_value());
  EXPECT_FALSE(run.CommandList.has_value());
}

}  // namespace
