// The production record through the real window, port and wiring, against the device
// simulator: each way a unit ends leaves exactly its row, and a database that cannot be written
// changes nothing of the run.
#include <QFile>
#include <QTemporaryDir>

#include "app/production_record.h"
#include "record/record_store.h"
#include "tests/end_to_end_fixture.h"

namespace {

struct RowCase {
  const char* scenario;
  const char* verdict;
  const char* ended_by;
  const char* errors;
  friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.scenario; }
};

class RecordedUnitTest : public EndToEndTest {
 protected:
  // With `blocked`, the database's folder is a file: nothing can be written there.
  explicit RecordedUnitTest(const QString& scenario, bool blocked = false)
      : EndToEndTest(scenario),
        database(
            folder.filePath(blocked ? "blocked/record.sqlite" : "record.sqlite").toStdString()),
        blocker_made(blocked && QFile(folder.filePath("blocked")).open(QIODevice::WriteOnly)),
        production(window, Settings()) {}

  record::RecordSettings Settings() const {
    record::RecordSettings settings;
    settings.database = database;
    settings.station = "bench-7";
    return settings;
  }

  // The rows once the writer has had time to write them.
  std::vector<record::UnitRecord> Rows(std::size_t expected) {
    std::vector<record::UnitRecord> rows;
    WaitFor([&] {
      std::string error;
      auto store = record::RecordStore::Open(database, true, error);
      const auto units = store ? store->Units({}, error) : std::nullopt;
      rows = units.value_or(std::vector<record::UnitRecord>{});
      return rows.size() >= expected;
    });
    return rows;
  }

  QTemporaryDir folder;
  std::string database;
  bool blocker_made;
  app::ProductionRecord production;
};

class RowTest : public RecordedUnitTest, public ::testing::WithParamInterface<RowCase> {
 protected:
  RowTest() : RecordedUnitTest(GetParam().scenario) {}
};

TEST_P(RowTest, UnitLeavesItsRow) {
  OpenSimulatorPort();
  const Unit unit = UnitNumber(7);
  const QJsonObject report = RunUnit(unit);
  const std::vector<record::UnitRecord> rows = Rows(1);
  ASSERT_EQ(rows.size(), 1u);
  const record::UnitRecord& row = rows[0];
  EXPECT_EQ(row.verdict, GetParam().verdict);
  EXPECT_EQ(row.ended_by, GetParam().ended_by);
  EXPECT_EQ(row.errors, GetParam().errors);
  EXPECT_EQ(row.mac, unit.mac);
  EXPECT_EQ(row.sn, unit.sn);
  EXPECT_EQ(row.station.substr(0, 8), "bench-7/");
  const std::string sent = Received(report);
  EXPECT_EQ(row.identity_command.value_or(""),
            sent.find("setmac") == std::string::npos
                ? ""
                : "setmac " + unit.mac + " \"" + unit.sn + "\" 40592613 \r");
  std::string error;
  auto store = record::RecordStore::Open(database, true, error);
  const std::optional<record::UnitRecord> whole = store->Unit(row.id, error);
  ASSERT_TRUE(whole.has_value()) << error;
  // The console as received, from the unit's first chunk on: all the simulator printed up to
  // the unit's end.
  const std::string printed = Bytes(report, "printed");
  EXPECT_FALSE(whole->transcript.empty());
  EXPECT_EQ(printed.substr(0, whole->transcript.size()), whole->transcript);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RowTest,
    ::testing::Values(RowCase{"good", "PASS", "verdict", ""},
                      RowCase{"no-done", "FAIL", "verdict", "run firmware_upd未完成\ndone=0\n"},
                      RowCase{"ping-failed", "FAIL", "verdict", "升级uboot失败\n"},
                      RowCase{"line-drop-5", "none", "line lost", ""}),
    [](const ::testing::TestParamInfo<RowCase>& info) {
      std::string name = info.param.scenario;
      std::erase(name, '-');
      return name;
    });

class WindowClosedMidUnitTest : public RecordedUnitTest {
 protected:
  WindowClosedMidUnitTest() : RecordedUnitTest("slow") {}
};

TEST_F(WindowClosedMidUnitTest, LeavesARowWithoutAVerdict) {
  OpenSimulatorPort();
  Scan("001A2B3C0007");
  Scan(QString::fromStdString(UnitNumber(7).sn));
  ASSERT_TRUE(WaitFor([&] { return record.StartPending == 1; }));
  simulator.PowerOn();
  ASSERT_TRUE(WaitFor([&] { return record.StepIndex >= 2; }));
  window.FormClose();  // what a Yes to the close question runs
  const std::vector<record::UnitRecord> rows = Rows(1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ended_by, "window closed");
  EXPECT_EQ(rows[0].verdict, "none");
}

class UnwritableRecordTest : public RecordedUnitTest {
 protected:
  UnwritableRecordTest() : RecordedUnitTest("good,no-done", true) {}
};

TEST_F(UnwritableRecordTest, RunIsUnchangedAndTheTroubleShowsInTheStatusBar) {
  ASSERT_TRUE(blocker_made);
  OpenSimulatorPort();
  for (int n = 1; n <= 2; ++n) {
    const Unit unit = UnitNumber(n);
    const QJsonObject report = RunUnit(unit);
    ExpectVerdict(report, n == 1 ? 0 : 1, 0);
    EXPECT_EQ(Received(report), WholeDialogue(unit));
  }
  EXPECT_TRUE(WaitFor([&] { return Panel(ui::StatusPanels::kNotice).startsWith("record paused"); }))
      << Panel(ui::StatusPanels::kNotice).toStdString();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no dialog";
}

}  // namespace
