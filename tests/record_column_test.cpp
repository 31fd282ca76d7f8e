// What adding a column of units takes, shown in a build of the record with one more column
// (QRMX_TEST_BUILD_EXTRA_COLUMN: `shift`, a member of UnitRecord, its entry in kUnitColumns and a
// migration in each store's list, nothing else): the station's record, the journal, the line's
// database and the export all carry it, and records of earlier versions take it empty.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "line/line_schema.h"
#include "line/line_store.h"
#include "record/station_store.h"
#include "record/unit_journal.h"
#include "reports/report.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/record_samples.h"
#include "tests/support/reports_of.h"

#ifndef QRMX_TEST_BUILD_EXTRA_COLUMN
#error "this test is built against the record with one more column"
#endif

namespace {

record::UnitRecord OnTheNightShift(int n) {
  record::UnitRecord unit = NumberedUnit(n);
  unit.shift = "night";
  return unit;
}

QString Fixture(const char* name) {
  return QDir(QRMX_FIXTURES_DIR).filePath(name);
}

TEST(ExtraColumnTest, StationRecordOfAnEarlierVersionTakesItEmpty) {
  QTemporaryDir folder;
  const QString database = folder.filePath("record.sqlite");
  ASSERT_TRUE(QFile::copy(Fixture("station-version-2.sqlite"), database));
  ASSERT_TRUE(QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner));
  record::StoreError failure;
  auto store = record::StationStore::Open(database.toStdString(),
                                          record::StationStore::Mode::kWrite, failure);
  ASSERT_NE(store, nullptr) << failure.message;
  ASSERT_TRUE(store->Insert(OnTheNightShift(1), failure)) << failure.message;
  std::string error;
  const auto units = ReportsOf(*store).Units({}, error);
  ASSERT_TRUE(units.has_value()) << error;
  ASSERT_EQ(units->size(), 6u);
  for (const record::UnitRecord& unit : *units) {
    EXPECT_EQ(unit.shift, unit.id == NumberedUnit(1).id ? "night" : "") << unit.id;
  }
  EXPECT_EQ(ReportsOf(*store).Unit(NumberedUnit(1).id, error)->shift, "night");
}

TEST(ExtraColumnTest, JournalKeepsItAndAnEarlierLineReadsEmpty) {
  QTemporaryDir folder;
  const QString path = folder.filePath("units.journal");
  ASSERT_TRUE(QFile::copy(Fixture("units-version-2.journal"), path));
  ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
  record::UnitJournal journal(path.toStdString());
  std::string error;
  ASSERT_TRUE(journal.Append(OnTheNightShift(1), "", error)) << error;
  std::vector<std::string> shifts;
  std::size_t unreadable = 0;
  ASSERT_TRUE(journal.Read(
      [&](record::UnitJournal::Entry entry) {
        shifts.push_back(entry.unit.shift);
        return true;
      },
      unreadable, error));
  EXPECT_EQ(unreadable, 0u);
  EXPECT_EQ(shifts, (std::vector<std::string>{"", "", "night"}));
}

TEST(ExtraColumnTest, LinesDatabaseGainsItAndTakesIt) {
  PostgresCluster cluster;
  ASSERT_TRUE(cluster.initialised() && cluster.Start());
  ASSERT_TRUE(cluster.PsqlFile(Fixture("line-version-1.sql")));
  std::string error;
  auto owner = line::LineStore::Connect(cluster.conninfo(), {.read_only = false}, error);
  ASSERT_NE(owner, nullptr) << error;
  const auto upgrade = owner->UpgradeSchema(error);
  ASSERT_TRUE(upgrade.has_value()) << error;
  EXPECT_EQ(upgrade->from, 1);
  EXPECT_EQ(upgrade->to, static_cast<int>(line::LineMigrations().size()));
  ASSERT_EQ(owner->Send({OnTheNightShift(1)}, error), line::LineStore::Delivery::kTaken) << error;
  EXPECT_EQ(ReportsOf(*owner).Unit(NumberedUnit(1).id, error)->shift, "night");
  EXPECT_EQ(ReportsOf(*owner).Units({}, error)->size(), 6u);
}

TEST(ExtraColumnTest, ExportHasItsColumn) {
  EXPECT_NE(reports::CsvHeader().find(",shift\r\n"), std::string::npos) << reports::CsvHeader();
  EXPECT_NE(reports::CsvLine(OnTheNightShift(1)).find(",night\r\n"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
