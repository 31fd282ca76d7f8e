#pragma once

// The real window and port component against the device simulator running as its own process.
#include <QByteArray>
#include <QJsonObject>
#include <string>

#include "sim/simulator_process.h"
#include "tests/support/dialogue.h"
#include "tests/support/window_fixture.h"

// The simulator starts before the window, so its port is in the list the window builds.
class SimulatorHolder {
 protected:
  explicit SimulatorHolder(const QStringList& arguments) : simulator(QRMX_SIM_PATH, arguments) {}
  sim::SimulatorProcess simulator;
};

class EndToEndTest : public SimulatorHolder, public WindowTest {
 protected:
  // scenario: one name, a comma-separated list played unit by unit, or "mix".
  explicit EndToEndTest(const QString& scenario, const QString& units = "0")
      : EndToEndTest(
            QStringList{"--scenario", scenario, "--units", units, "--countdown-ms", "600"}) {}
  explicit EndToEndTest(QStringList arguments)
      : SimulatorHolder(arguments << "--link"
                                  << QString("e2e-%1").arg(QCoreApplication::applicationPid())) {
    window.ShortenResetWaits(std::chrono::milliseconds(100));
  }

  QPushButton* PortButton() { return Control<QPushButton>("BTN_OPENCOM"); }
  bool PortIsOpen() { return PortButton()->text() == QString::fromUtf8("关闭串口"); }

  void OpenSimulatorPort() {
    QComboBox* ports = Control<QComboBox>("ComboBox_COM");
    const int index = ports->findText(QString::fromStdString(simulator.port()));
    ASSERT_GE(index, 0) << "the simulator's port is not listed";
    ports->setCurrentIndex(index);
    PortButton()->click();
    ASSERT_TRUE(PortIsOpen());
  }

  // After the simulator pulled its cable: the operator closes the port, waits for the cable to
  // be back, and opens the port again.
  void ReopenAfterLineCameBack() {
    PortButton()->click();
    ASSERT_FALSE(PortIsOpen());
    const std::optional<QJsonObject> plugged = simulator.NextReport(10000);
    ASSERT_TRUE(plugged.has_value());
    ASSERT_EQ((*plugged)["event"].toString(), "plugged");
    PortButton()->click();
    ASSERT_TRUE(PortIsOpen());
  }

  // Scans the unit's identity, powers it on and waits for the simulator's report.
  QJsonObject RunUnit(const Unit& unit) {
    Scan(QString::fromStdString(unit.mac).remove(':'));
    Scan(QString::fromStdString(unit.sn));
    EXPECT_TRUE(WaitFor([&] { return run.StartPending == 1; }));
    simulator.PowerOn();
    // Longer than the simulator's 120 s idle shell, which ends a unit that gets no answer.
    const std::optional<QJsonObject> report = simulator.NextReport(180000);
    EXPECT_TRUE(report.has_value());
    return report.value_or(QJsonObject{});
  }

  static std::string Bytes(const QJsonObject& report, const char* field) {
    return report[field].toString().toLatin1().toStdString();
  }
  static std::string Received(const QJsonObject& report) { return Bytes(report, "received"); }

  // Checks the tool's verdict against the simulator's expectation.
  void ExpectVerdict(const QJsonObject& report, int pass_before, int fail_before) {
    const QString expected = report["expected"].toString();
    if (expected == "none") {
      EXPECT_EQ(run.PassCount, pass_before);
      EXPECT_EQ(run.FailCount, fail_before);
      return;
    }
    ASSERT_TRUE(WaitFor([&] { return run.StepIndex == -1; }));
    EXPECT_EQ(StatusWord()->text(), expected);
    EXPECT_EQ(run.PassCount, pass_before + (expected == "PASS" ? 1 : 0));
    EXPECT_EQ(run.FailCount, fail_before + (expected == "FAIL" ? 1 : 0));
    EXPECT_EQ(Panel(ui::StatusPanels::kPass), QString("pass: %1").arg(run.PassCount));
    EXPECT_EQ(Panel(ui::StatusPanels::kFail), QString("fail: %1").arg(run.FailCount));
  }
};
