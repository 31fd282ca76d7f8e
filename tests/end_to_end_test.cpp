// The real window and port component against the device simulator, unit after unit: the
// tool's verdicts, tallies and the bytes it sent are compared with the simulator's report.
#include <algorithm>
#include <cstring>

#include "tests/support/end_to_end_fixture.h"
#include "tests/support/unit_event_log.h"

namespace {

using namespace std::chrono_literals;

struct ScenarioCase {
  const char* scenario;
  const char* expected;
  const char* last_reply;  // the last reply the tool sent; nullptr: the whole dialogue
  friend void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.scenario; }
};

class ScenarioTest : public EndToEndTest, public ::testing::WithParamInterface<ScenarioCase> {
 protected:
  ScenarioTest() : EndToEndTest(GetParam().scenario) {}
};

TEST_P(ScenarioTest, ToolReachesTheSimulatorsVerdict) {
  OpenSimulatorPort();
  const Unit unit = UnitNumber(1);
  const QJsonObject report = RunUnit(unit);
  EXPECT_EQ(report["expected"].toString(), GetParam().expected);
  ExpectVerdict(report, 0, 0);
  const std::string dialogue = WholeDialogue(unit);
  const char* last = GetParam().last_reply;
  EXPECT_EQ(Received(report),
            last == nullptr ? dialogue : dialogue.substr(0, dialogue.find(last) + strlen(last)));
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ScenarioTest,
    ::testing::Values(
        ScenarioCase{"good", "PASS", nullptr}, ScenarioCase{"ping-failed", "FAIL", nullptr},
        ScenarioCase{"ping-failed-repeated", "FAIL", nullptr},
        ScenarioCase{"no-done", "FAIL", nullptr},
        // the autoboot prompt is missed, and the old firmware boots
        ScenarioCase{"split-prompt", "none", ""}, ScenarioCase{"long-burst", "PASS", nullptr},
        ScenarioCase{"garbage", "PASS", nullptr}, ScenarioCase{"slow", "PASS", nullptr},
        // the line goes away during the firmware download
        ScenarioCase{"line-drop", "none", "run firmware_upg\r"}),
    [](const ::testing::TestParamInfo<ScenarioCase>& info) {
      std::string name = info.param.scenario;
      std::erase(name, '-');
      return name;
    });

class RepeatedPingFailureTest : public EndToEndTest {
 protected:
  RepeatedPingFailureTest() : EndToEndTest("ping-failed-repeated") { run.Events = &told; }
  UnitEventLog told;
};

// The device prints "ping failed" three times, 300 ms apart, so three chunks as a rule. A text
// counts by its presence in a chunk, never by how often it is there: where the PC reads the line
// late (a loaded machine), two or three of them come in one chunk and are listed once. So the
// list holds one message for each chunk that said so, and the unit is counted once whatever.
TEST_F(RepeatedPingFailureTest, ListsEachChunkThatSaysSoButCountsTheUnitOnce) {
  OpenSimulatorPort();
  ExpectVerdict(RunUnit(UnitNumber(1)), 0, 0);
  const auto saying = std::count_if(told.lines.begin(), told.lines.end(), [](const auto& line) {
    return line.starts_with("received ") && line.find("ping failed") != std::string::npos;
  });
  ASSERT_GE(saying, 1);
  ASSERT_LE(saying, 3);
  std::string failed;
  for (int i = 0; i < saying; ++i) {
    failed += Gbk("升级uboot失败") + "\r\n";
  }
  EXPECT_EQ(window.ErrorListText(), failed);
}

class MixedRunTest : public EndToEndTest {
 protected:
  MixedRunTest() : EndToEndTest("mix", "8") {}
};

TEST_F(MixedRunTest, UnitAfterUnitTalliesMatchTheSimulator) {
  OpenSimulatorPort();
  int passes = 0;
  int fails = 0;
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    const Unit unit = UnitNumber(n);
    const QJsonObject report = RunUnit(unit);
    ExpectVerdict(report, passes, fails);
    passes = run.PassCount;
    fails = run.FailCount;
    EXPECT_EQ(Received(report), WholeDialogue(unit));
    EXPECT_EQ(report["mac"].toString().toStdString(), unit.mac);
    EXPECT_EQ(report["sn"].toString().toStdString(), unit.sn);
    EXPECT_TRUE(Wan()->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), Wan());
  }
  EXPECT_EQ(passes, 5);  // good, garbage, long-burst, good, slow
  EXPECT_EQ(fails, 3);   // ping-failed, no-done, ping-failed-repeated
}

class RealWaitTest : public EndToEndTest {
 protected:
  RealWaitTest() : EndToEndTest("good") { window.ShortenResetWaits(5000ms); }
};

TEST_F(RealWaitTest, GoodUnitWithTheFullResetWaits) {
  OpenSimulatorPort();
  const auto started = std::chrono::steady_clock::now();
  const QJsonObject report = RunUnit(UnitNumber(7));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);  // two 5000 ms waits
  ExpectVerdict(report, 0, 0);
  EXPECT_EQ(report["expected"].toString(), "PASS");
  EXPECT_EQ(Received(report), WholeDialogue(UnitNumber(7)));
}

}  // namespace
