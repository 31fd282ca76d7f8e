// The window's own event sequences, each as the host operations it asks for, in order.
#include <gtest/gtest.h>

#include "run/window_events.h"
#include "tests/fake_run_host.h"

namespace {

class FakeWindowHost : public FakeRunHost, public run::WindowHost {
 public:
  // run::RunHost through FakeRunHost's recording.
  void ShowStatus(run::StatusWord word) override { FakeRunHost::ShowStatus(word); }
  std::string ErrorListText() const override { return FakeRunHost::ErrorListText(); }
  void AppendError(const std::string& message) override { FakeRunHost::AppendError(message); }
  std::string WanText() const override { return FakeRunHost::WanText(); }
  std::string SnText() const override { return FakeRunHost::SnText(); }
  void ReopenEntryFields() override { FakeRunHost::ReopenEntryFields(); }
  void FocusWan() override { FakeRunHost::FocusWan(); }
  void ShowElapsedTime(double days) override { FakeRunHost::ShowElapsedTime(days); }
  void ShowPassCount(std::int32_t count) override { FakeRunHost::ShowPassCount(count); }
  void ShowFailCount(std::int32_t count) override { FakeRunHost::ShowFailCount(count); }
  void StartClock() override { FakeRunHost::StartClock(); }
  void StopClock() override { FakeRunHost::StopClock(); }
  void AppendConsoleLog(const std::string& text) override { FakeRunHost::AppendConsoleLog(text); }
  void ReplaceConsoleLog(const std::string& text) override { FakeRunHost::ReplaceConsoleLog(text); }
  bool WritePort(const char* data, std::size_t length) override {
    return FakeRunHost::WritePort(data, length);
  }
  void Block(std::chrono::milliseconds duration) override { FakeRunHost::Block(duration); }

  void ClearConsoleLog() override { events.push_back("log clear"); }
  void ClearErrors() override { events.push_back("errors clear"); }
  void SetWanText(const std::string& text) override { events.push_back("wan text '" + text + "'"); }
  void SetWanLocked(bool locked) override { events.push_back(Lock("wan", locked)); }
  void SetModelLocked(bool locked) override { events.push_back(Lock("model", locked)); }
  void EnableReset(bool enabled) override {
    events.push_back(enabled ? "reset enable" : "reset disable");
  }
  void ShowPortOpen(bool open) override {
    events.push_back(open ? "port shown open" : "port shown closed");
  }
  void StopPort() override { events.push_back("port stop"); }
  void RestartTftpServer() override { events.push_back("tftp restart"); }

 private:
  static std::string Lock(const std::string& control, bool locked) {
    return control + (locked ? " lock" : " unlock");
  }
};

struct EventCase {
  const char* name;
  void (*event)(run::RunRecord&, run::WindowHost&);
  std::vector<std::string> calls;
  std::int32_t step_after;
  friend void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }
};

class WindowEventTest : public ::testing::TestWithParam<EventCase> {};

// The record before each event: a unit followed at step 3, 42 seconds in.
TEST_P(WindowEventTest, AsksTheHostForItsSequence) {
  run::RunRecord record;
  run::BuildScript(record);
  record.StepIndex = 3;
  record.ElapsedTime = 42 * run::kOneSecond;
  FakeWindowHost host;
  GetParam().event(record, host);
  EXPECT_EQ(host.TakeEvents(), GetParam().calls);
  EXPECT_EQ(record.StepIndex, GetParam().step_after);
}

INSTANTIATE_TEST_SUITE_P(
    Events, WindowEventTest,
    ::testing::Values(
        EventCase{"Shown",
                  &run::OnWindowShown,
                  {"tftp restart", "log clear", "errors clear", "model unlock", "wan unlock",
                   "wan text ''", "focus wan", "reset enable", "time 0s"},
                  -1},
        EventCase{"Reset",
                  [](run::RunRecord&, run::WindowHost& host) { run::OnResetPressed(host); },
                  {"log clear", "errors clear", "status WAITING", "model unlock", "wan unlock",
                   "wan text ''", "focus wan"},
                  3},
        EventCase{"PortOpened",
                  &run::OnPortOpened,
                  {"port shown open", "log clear", "errors clear", "model unlock", "reopen entry",
                   "focus wan", "reset enable", "time 0s"},
                  0},
        EventCase{"PortClosing",
                  [](run::RunRecord&, run::WindowHost& host) { run::OnPortClosing(host); },
                  {"log clear", "errors clear", "port stop", "port shown closed", "status WAITING",
                   "clock stop", "reset disable"},
                  3},
        EventCase{"ClockTick", &run::OnClockTick, {"time 43s"}, 3},
        EventCase{"Closed", &run::OnWindowClosed, {"port stop"}, 3}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return info.param.name; });

TEST(WindowEventsTest, ClockTicksWhileAStartIsPendingChangeNothing) {
  run::RunRecord record;
  run::ArmUnit(record);
  FakeWindowHost host;
  run::OnClockTick(record, host);
  EXPECT_TRUE(host.TakeEvents().empty());
  EXPECT_EQ(record.ElapsedTime, 0);
}

TEST(WindowEventsTest, ShowingBuildsTheScriptAndClosingReleasesIt) {
  run::RunRecord record;
  FakeWindowHost host;
  run::OnWindowShown(record, host);
  ASSERT_TRUE(record.PromptList.has_value());
  EXPECT_EQ(record.PromptList->size(), 7u);
  run::OnWindowClosed(record, host);
  EXPECT_FALSE(record.PromptList.has_value());
  EXPECT_FALSE(record.CommandList.has_value());
}

}  // namespace
