// Unit after unit through the real window and port component against the device simulator,
// each unit playing a scenario drawn at random (seeded) from the simulator's faults. Every
// verdict and tally is compared with the simulator's report, every byte the unit printed must
// reach the window in order, and the tool's memory must stay flat.
//
//   QRMX_SOAK_UNITS (default 20) and QRMX_SOAK_SEED (default 1) set the run; the benchmark
//   command runs 1000 units. The last lines printed are figure rows for its table.
#include <QByteArray>
#include <QFile>
#include <iostream>
#include <random>

#include "run/console_script.h"
#include "tests/support/end_to_end_fixture.h"

namespace {

int Setting(const char* name, int fallback) {
  const QByteArray value = qgetenv(name);
  return value.isEmpty() ? fallback : value.toInt();
}

// The scenarios of a soak run, one per unit; about one unit in ten loses its line.
QStringList DrawScenarios(int units, unsigned seed) {
  const QStringList common = {"good",        "good",        "good",
                              "good",        "good",        "good",
                              "ping-failed", "ping-failed", "ping-failed-repeated",
                              "no-done",     "no-done",     "split-prompt",
                              "long-burst",  "garbage",     "garbage",
                              "slow"};
  std::mt19937 random(seed);
  QStringList drawn;
  for (int i = 0; i < units; ++i) {
    if (random() % 10 == 0) {
      drawn << QString("line-drop-%1").arg(random() % (run::kScript.size() + 1));
    } else {
      drawn << common[static_cast<qsizetype>(random() % common.size())];
    }
  }
  return drawn;
}

// The process's own resident memory (heap, stacks), without mapped files: a font file paged in
// the first time the console shows a character from it is not a leak.
double ResidentMegabytes() {
  QFile status("/proc/self/status");
  status.open(QIODevice::ReadOnly);
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("RssAnon:")) {
      return line.mid(8).trimmed().split(' ').first().toDouble() / 1024.0;
    }
  }
  return 0;
}

class SoakTest : public EndToEndTest {
 protected:
  SoakTest()
      : EndToEndTest(QStringList{"--scenario", Drawn().join(','), "--units",
                                 QString::number(Units()), "--countdown-ms", "600"}) {
    // A second listener on the port component sees every chunk as the window does.
    QObject::connect(
        Control<serial::CommPort>("Comm1"), &serial::CommPort::ReceiveData, &window,
        [this](const QByteArray& chunk) { console_ += chunk.toStdString(); }, Qt::QueuedConnection);
  }

  static int Units() { return Setting("QRMX_SOAK_UNITS", 20); }
  static QStringList Drawn() {
    return DrawScenarios(Units(), static_cast<unsigned>(Setting("QRMX_SOAK_SEED", 1)));
  }

  // A unit without a verdict leaves its fields locked; after a lost line the port is dead.
  void ReadyTheStation(bool line_was_lost) {
    if (line_was_lost) {
      ReopenAfterLineCameBack();
    } else if (!Wan()->isEnabled()) {
      PortButton()->click();
      PortButton()->click();
    }
  }

  // Checks one unit against its report; false when anything differed.
  bool CheckUnit(const Unit& unit, const QJsonObject& report, int passes, int fails,
                 bool line_lost) {
    const int failures_before = ::testing::UnitTest::GetInstance()->failed_test_count() +
                                static_cast<int>(::testing::Test::HasFailure());
    ExpectVerdict(report, passes, fails);
    const std::string dialogue = WholeDialogue(unit);
    if (report["expected"].toString() == "none") {
      EXPECT_EQ(dialogue.rfind(Received(report), 0), 0u);
    } else {
      EXPECT_EQ(Received(report), dialogue);
    }
    const std::string printed = Bytes(report, "printed");
    if (line_lost) {
      EXPECT_EQ(printed.rfind(console_, 0), 0u) << "what arrived is the start of the output";
    } else {
      EXPECT_TRUE(WaitFor([&] { return console_.size() >= printed.size(); }));
      EXPECT_EQ(console_, printed) << "every byte the unit printed arrived, in order";
    }
    return failures_before == ::testing::UnitTest::GetInstance()->failed_test_count() +
                                  static_cast<int>(::testing::Test::HasFailure());
  }

  std::string console_;
};

TEST_F(SoakTest, EveryVerdictAndTallyMatchesTheSimulator) {
  OpenSimulatorPort();
  const int units = Units();
  int matched = 0;
  int passes = 0;
  int fails = 0;
  bool line_lost = false;
  double resident_at_10 = 0;
  for (int n = 1; n <= units; ++n) {
    SCOPED_TRACE("unit " + std::to_string(n));
    ASSERT_NO_FATAL_FAILURE(ReadyTheStation(line_lost));
    console_.clear();
    const Unit unit = UnitNumber(n);
    const QJsonObject report = RunUnit(unit);
    SCOPED_TRACE("scenario " + report["scenario"].toString().toStdString());
    line_lost = report["note"].toString() == "the line went away";
    matched += CheckUnit(unit, report, passes, fails, line_lost) ? 1 : 0;
    passes = run.PassCount;
    fails = run.FailCount;
    if (n == std::min(10, units)) {
      resident_at_10 = ResidentMegabytes();
    }
    if (n % 100 == 0) {  // progress of a long run
      std::cerr << "soak: " << n << " units, " << matched << " matched, resident "
                << ResidentMegabytes() << " MB" << std::endl;
    }
  }
  const double growth = ResidentMegabytes() - resident_at_10;
#if !defined(__SANITIZE_ADDRESS__)
  // (AddressSanitizer holds freed memory back on purpose; its leak check stands in then.)
  EXPECT_LE(growth, 10.0) << "resident size grew from unit 10 on";
#endif
  std::cout << "7. soak: units whose verdict, tallies, replies and console matched\t" << matched
            << " of " << units << " (pass " << passes << ", fail " << fails << ")\tall\t"
            << (matched == units ? "pass" : "miss") << "\n"
            << "7. soak: resident anonymous memory growth, unit " << std::min(10, units)
            << " to unit " << units << "\t" << (growth >= 0 ? "+" : "") << growth
            << " MB\t<= +10 MB\t" << (growth <= 10.0 ? "pass" : "miss") << std::endl;
}

}  // namespace
