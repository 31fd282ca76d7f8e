// The real window and port component against the device simulator, unit after unit: the
// tool's verdicts, tallies and the bytes it sent are compared with the simulator's report.
#include <QJsonObject>
#include <cstring>

#include "sim/simulator_process.h"
#include "tests/window_fixture.h"

namespace {

using namespace std::chrono_literals;

struct Unit {
  std::string mac;
  std::string sn;
};

Unit UnitNumber(int n) {
  char mac[18];
  std::snprintf(mac, sizeof mac, "00:1A:2B:3C:%02X:%02X", n / 256, n % 256);
  char sn[20];
  std::snprintf(sn, sizeof sn, "QRMX77026121%07d", n);
  return {mac, sn};
}

// What the tool types into the console for a whole unit, restated from the boot loader's
// dialogue.
std::string WholeDialogue(const Unit& unit) {
  return "\r\r"
         "run uboot_upg\r"
         "reset\r"
         "\r\r"
         "setmac " +
         unit.mac + " \"" + unit.sn + "\" 40592613 \r" +
         "run firmware_upg\r"
         "reset\r";
}

// The simulator starts before the window, so its port is in the list the window builds.
class SimulatorHolder {
 protected:
  explicit SimulatorHolder(const QStringList& arguments) : simulator(QRMX_SIM_PATH, arguments) {}
  sim::SimulatorProcess simulator;
};

class EndToEndTest : public SimulatorHolder, public WindowTest {
 protected:
  explicit EndToEndTest(const QString& scenario, const QString& units = "0")
      : SimulatorHolder({"--scenario", scenario, "--units", units, "--countdown-ms", "600",
                         "--link", QString("e2e-%1").arg(QCoreApplication::applicationPid())}) {
    window.ShortenResetWaits(100ms);
  }

  void OpenSimulatorPort() {
    QComboBox* ports = Control<QComboBox>("ComboBox_COM");
    const int index = ports->findText(QString::fromStdString(simulator.port()));
    ASSERT_GE(index, 0) << "the simulator's port is not listed";
    ports->setCurrentIndex(index);
    Control<QPushButton>("BTN_OPENCOM")->click();
    ASSERT_EQ(Control<QPushButton>("BTN_OPENCOM")->text(), QString::fromUtf8("关闭串口"));
  }

  // Scans the unit's identity, powers it on and waits for the simulator's report.
  QJsonObject RunUnit(const Unit& unit) {
    Scan(QString::fromStdString(unit.mac).remove(':'));
    Scan(QString::fromStdString(unit.sn));
    EXPECT_TRUE(WaitFor([&] { return record.StartPending == 1; }));
    simulator.PowerOn();
    const std::optional<QJsonObject> report = simulator.NextReport(120000);
    EXPECT_TRUE(report.has_value());
    return report.value_or(QJsonObject{});
  }

  static std::string Received(const QJsonObject& report) {
    return report["received"].toString().toLatin1().toStdString();
  }

  // Checks the tool's verdict against the simulator's expectation.
  void ExpectVerdict(const QJsonObject& report, int pass_before, int fail_before) {
    const QString expected = report["expected"].toString();
    if (expected == "none") {
      EXPECT_EQ(record.PassCount, pass_before);
      EXPECT_EQ(record.FailCount, fail_before);
      return;
    }
    ASSERT_TRUE(WaitFor([&] { return record.StepIndex == -1; }));
    EXPECT_EQ(StatusWord()->text(), expected);
    EXPECT_EQ(record.PassCount, pass_before + (expected == "PASS" ? 1 : 0));
    EXPECT_EQ(record.FailCount, fail_before + (expected == "FAIL" ? 1 : 0));
    EXPECT_EQ(Panel(ui::StatusPanels::kPass), QString("pass: %1").arg(record.PassCount));
    EXPECT_EQ(Panel(ui::StatusPanels::kFail), QString("fail: %1").arg(record.FailCount));
  }
};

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
  RepeatedPingFailureTest() : EndToEndTest("ping-failed-repeated") {}
};

TEST_F(RepeatedPingFailureTest, ListsEachFailureButCountsTheUnitOnce) {
  OpenSimulatorPort();
  ExpectVerdict(RunUnit(UnitNumber(1)), 0, 0);
  const std::string failed = Gbk("升级uboot失败") + "\r\n";
  EXPECT_EQ(window.ErrorListText(), failed + failed + failed);
}

class LineDropTest : public EndToEndTest {
 protected:
  LineDropTest() : EndToEndTest("line-drop") {}
};

TEST_F(LineDropTest, LostLineLeavesTheWindowWorkingAndThePortClosable) {
  OpenSimulatorPort();
  RunUnit(UnitNumber(1));
  QTest::qWait(300);
  EXPECT_EQ(record.StepIndex, 6);  // waiting for the prompt that never comes
  Control<QPushButton>("BTN_OPENCOM")->click();
  EXPECT_EQ(Control<QPushButton>("BTN_OPENCOM")->text(), QString::fromUtf8("打开串口"));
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
    passes = record.PassCount;
    fails = record.FailCount;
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
