// The reports as the databases work them out (SQLite at the station, PostgreSQL for the line)
// against the same reports worked out unit by unit in C++, on a table of small recorded days.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>

#include "line/line_store.h"
#include "record/station_store.h"
#include "reports/line_reports.h"
#include "reports/station_reports.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/report_oracle.h"

namespace {

using record::UnitRecord;

// A unit of a day: its station, local start ("2026-12-16T09:00:00"), the milliseconds it took,
// its SN, verdict and error list. Stations are eight hours east of UTC.
UnitRecord Recorded(int n, const std::string& station, const std::string& local_start,
                    int milliseconds, const std::string& sn, const std::string& verdict,
                    const std::string& errors = "") {
  UnitRecord unit;
  unit.id = "u" + std::to_string(100 + n);
  unit.station = station;
  int year, month, day, hour, minute, second;
  std::sscanf(local_start.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute,
              &second);
  const std::chrono::sys_time<std::chrono::milliseconds> start =
      std::chrono::sys_days{std::chrono::year(year) / month / day} + std::chrono::hours(hour - 8) +
      std::chrono::minutes(minute) + std::chrono::seconds(second);
  const auto utc = [&](int extra) {
    const auto at = start + std::chrono::milliseconds(extra);
    const auto midnight = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::year_month_day date{midnight};
    const std::chrono::hh_mm_ss time{at - midnight};
    char text[40];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return std::string(text);
  };
  unit.started_utc = utc(0);
  unit.ended_utc = utc(milliseconds);
  unit.started_local = local_start + ".000+08:00";
  unit.ended_local = unit.started_local;
  unit.mac = "00:1A:2B:3C:4D:" + std::to_string(10 + n % 90);
  unit.sn = sn;
  unit.verdict = verdict;
  unit.ended_by = verdict == "none" ? "line lost" : "verdict";
  unit.errors = errors;
  unit.elapsed_seconds = milliseconds / 1000;  // the time panel's figure, not the report's
  unit.transcript = "U-Boot";
  return unit;
}

const std::string kNoDone = "run firmware_upd未完成\ndone=0\n";
const std::string kUboot = "升级uboot失败\n";
const std::string kBadSn = "SN未扫描或格式错误\n";

struct RecordedDays {
  const char* name;
  std::vector<UnitRecord> units;  // by their start
  friend void PrintTo(const RecordedDays& c, std::ostream* os) { *os << c.name; }
};

const RecordedDays kDays[] = {
    {"RetestsFirstPassAndFinalYield",
     {Recorded(1, "s1/COM3", "2026-12-16T09:00:00", 30000, "SN1", "FAIL", kNoDone),
      Recorded(2, "s1/COM3", "2026-12-16T09:05:00", 20500, "SN1", "PASS"),
      Recorded(3, "s1/COM3", "2026-12-16T09:10:00", 22250, "SN2", "PASS"),
      Recorded(4, "s1/COM3", "2026-12-16T09:15:00", 5000, "SN3", "none"),
      Recorded(5, "s1/COM3", "2026-12-16T09:20:00", 25000, "SN4", "PASS"),
      Recorded(6, "s1/COM3", "2026-12-16T09:25:00", 26000, "SN4", "FAIL", kUboot)}},
    {"UnitsWithoutAnSnAreNotArmedAndNoSerialNumber",
     {Recorded(1, "s1/COM3", "2026-12-16T09:00:00", 14500, "", "FAIL", kBadSn),
      Recorded(2, "s1/COM3", "2026-12-16T09:01:00", 15500, "", "PASS"),
      Recorded(3, "s1/COM3", "2026-12-16T09:02:00", 21000, "SN1", "PASS")}},
    {"SerialFailsBeforeMidnightAndPassesAfter",
     {Recorded(1, "s1/COM3", "2026-12-16T23:59:30", 25000, "SN1", "FAIL", kNoDone),
      Recorded(2, "s1/COM3", "2026-12-17T00:02:00", 21000, "SN1", "PASS"),
      Recorded(3, "s1/COM3", "2026-12-17T00:05:00", 21000, "SN2", "PASS")}},
    {"RetestAtAnotherStation",
     {Recorded(1, "s1/COM3", "2026-12-16T09:00:00", 25000, "SN1", "FAIL", kUboot),
      Recorded(2, "s2/COM4", "2026-12-16T09:10:00", 21000, "SN1", "PASS"),
      Recorded(3, "s2/COM4", "2026-12-16T09:11:00", 21000, "SN2", "FAIL", kNoDone)}},
    {"TwoStationsOverTwoDays",
     {Recorded(1, "line2-station7/COM3", "2026-12-16T09:00:00", 21000, "SN1", "PASS"),
      Recorded(2, "line2-station10/COM4", "2026-12-16T09:00:30", 23000, "SN2", "FAIL", kNoDone),
      Recorded(3, "line2-station10/COM4", "2026-12-16T09:01:00", 22000, "SN2", "PASS"),
      Recorded(4, "Line2-station7/COM3", "2026-12-17T08:00:00", 24000, "SN3", "PASS"),
      Recorded(5, "line2-station7/COM3", "2026-12-17T08:30:00", 19999, "SN1", "PASS")}},
    {"FailureMessagesTiedAndCounted",
     {Recorded(1, "s1/COM3", "2026-12-16T09:00:00", 10000, "SN1", "FAIL", kUboot + kBadSn),
      Recorded(2, "s1/COM3", "2026-12-16T09:01:00", 10000, "SN2", "FAIL", kBadSn + kNoDone),
      Recorded(3, "s1/COM3", "2026-12-16T09:02:00", 10000, "SN3", "FAIL", kNoDone + kUboot),
      Recorded(4, "s1/COM3", "2026-12-16T09:03:00", 10000, "SN4", "FAIL", "done=2\nlast line")}},
    {"PercentilesBetweenUnits",
     {Recorded(1, "s1/COM3", "2026-12-16T09:00:00", 20001, "SN1", "PASS"),
      Recorded(2, "s1/COM3", "2026-12-16T09:01:00", 20003, "SN2", "PASS"),
      Recorded(3, "s1/COM3", "2026-12-16T09:02:00", 21000, "SN3", "FAIL", kNoDone),
      Recorded(4, "s1/COM3", "2026-12-16T09:03:00", 29999, "SN4", "PASS"),
      Recorded(5, "s1/COM3", "2026-12-16T09:04:00", 1000, "SN5", "none"),
      Recorded(6, "s1/COM3", "2026-12-16T09:05:00", 40000, "SN6", "PASS"),
      Recorded(7, "s1/COM3", "2026-12-16T09:06:00", 33333, "SN7", "PASS")}},
    {"OnlyUnitsWithoutAVerdict",
     {Recorded(1, "s1/COM3", "2026-12-16T09:00:00", 3000, "SN1", "none")}},
    {"DuplicateIdentities",
     {Recorded(1, "s1/COM3", "2026-12-16T09:00:00", 20000, "SN1", "PASS"),
      Recorded(91, "s1/COM3", "2026-12-16T09:01:00", 20000, "SN2", "PASS"),
      Recorded(2, "s1/COM3", "2026-12-16T09:02:00", 20000, "SN1", "FAIL", kNoDone),
      Recorded(3, "s1/COM3", "2026-12-16T09:03:00", 20000, "SN1", "PASS")}},
};

class ReportTest : public ::testing::TestWithParam<RecordedDays> {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new PostgresCluster();
    ASSERT_TRUE(cluster_->initialised() && cluster_->Start());
    std::string error;
    auto owner = line::LineStore::Connect(cluster_->conninfo(), {.read_only = false}, error);
    ASSERT_TRUE(owner && owner->UpgradeSchema(error)) << error;
  }
  static void TearDownTestSuite() { delete cluster_; }

  // The day's units in a station's database, and alone in the line's.
  std::vector<std::unique_ptr<reports::UnitSource>> Sources() {
    std::vector<std::unique_ptr<reports::UnitSource>> sources;
    record::StoreError failure;
    auto station = record::StationStore::Open(folder.filePath("record.sqlite").toStdString(),
                                             record::StationStore::Mode::kWrite, failure);
    std::string error;
    auto line_store = line::LineStore::Connect(cluster_->conninfo(), {.read_only = false}, error);
    EXPECT_TRUE(station && line_store) << failure.message << error;
    if (!station || !line_store) {
      return sources;
    }
    for (const UnitRecord& unit : GetParam().units) {
      EXPECT_TRUE(station->Insert(unit, failure)) << failure.message;
    }
    EXPECT_EQ(line_store->Send(GetParam().units, error), line::LineStore::Delivery::kTaken)
        << error;
    sources.push_back(std::make_unique<reports::StationReports>(std::move(station)));
    sources.push_back(std::make_unique<reports::LineReports>(std::move(line_store)));
    return sources;
  }

  // The next case's units are alone in the line's table too.
  void TearDown() override { ASSERT_TRUE(cluster_->Psql("TRUNCATE units")); }

  QTemporaryDir folder;
  static PostgresCluster* cluster_;
};

PostgresCluster* ReportTest::cluster_ = nullptr;

std::string Shown(const std::vector<reports::DaySummary>& days) {
  std::string shown;
  for (const reports::DaySummary& day : days) {
    shown += day.day + " " + day.station + ": " + std::to_string(day.units) + " units " +
             std::to_string(day.passed) + "/" + std::to_string(day.failed) + "/" +
             std::to_string(day.without_verdict) + ", not armed " + std::to_string(day.not_armed) +
             ", serials " + std::to_string(day.serials) + " first " +
             std::to_string(day.first_passes) + " final " + std::to_string(day.final_passes) +
             ", median " + std::to_string(day.median_seconds) + " p90 " +
             std::to_string(day.p90_seconds) + ", failures";
    for (const auto& [message, count] : day.top_failures) {
      shown += " [" + message + " " + std::to_string(count) + "]";
    }
    shown += "\n";
  }
  return shown;
}

TEST_P(ReportTest, DatabasesWorkOutWhatTheUnitsSay) {
  const std::vector<UnitRecord>& units = GetParam().units;
  const char* const names[] = {"SQLite", "PostgreSQL"};
  int which = 0;
  for (const auto& source : Sources()) {
    SCOPED_TRACE(names[which++]);
    std::string error;
    for (const bool by_station : {false, true}) {
      const auto summary = source->Summary({}, by_station, error);
      ASSERT_TRUE(summary.has_value()) << error;
      EXPECT_EQ(Shown(*summary), Shown(SummarizeUnits(units, by_station)));
      EXPECT_EQ(*summary, SummarizeUnits(units, by_station));
    }
    for (const UnitRecord* unit : {&units.front(), &units.back()}) {
      const std::string day = unit->started_local.substr(0, 10);
      EXPECT_EQ(source->Summary({day, day, "", "", ""}, true, error),
                SummarizeUnits(units, true, day, day))
          << day;
    }
    EXPECT_EQ(source->Duplicates(error), FindDuplicates(units));
    EXPECT_EQ(source->Failures({}, error), CountFailures(units));
    EXPECT_EQ(source->Times({}, 2, error), BucketTimes(units, 2));
    std::vector<std::string> ids;
    ASSERT_TRUE(source->EachUnit({}, [&](const UnitRecord& unit) { ids.push_back(unit.id); },
                                 error));
    EXPECT_EQ(ids.size(), units.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Days, ReportTest, ::testing::ValuesIn(kDays),
                         [](const ::testing::TestParamInfo<RecordedDays>& info) {
                           return info.param.name;
                         });

class SnapshotTest : public ReportTest {
 protected:
  // Writes the units through a connection of its own: the station's tool, a station of the line.
  void WriteElsewhere(int source, const std::vector<UnitRecord>& units) {
    if (source == 0) {
      record::StoreError failure;
      auto station = record::StationStore::Open(folder.filePath("record.sqlite").toStdString(),
                                               record::StationStore::Mode::kWrite, failure);
      ASSERT_NE(station, nullptr) << failure.message;
      for (const UnitRecord& unit : units) {
        ASSERT_TRUE(station->Insert(unit, failure)) << failure.message;
      }
    } else {
      std::string error;
      auto line_store = line::LineStore::Connect(cluster_->conninfo(), {.read_only = false}, error);
      ASSERT_NE(line_store, nullptr) << error;
      ASSERT_EQ(line_store->Send(units, error), line::LineStore::Delivery::kTaken) << error;
    }
  }
};

// Units of a new day, of a new station and a retest arrive while a report reads: none of them is
// in any of its figures, however many queries it takes.
TEST_P(SnapshotTest, ReportReadsOneSnapshotWhileUnitsArrive) {
  const std::vector<UnitRecord>& units = GetParam().units;
  const std::vector<UnitRecord> later = {
      Recorded(51, "s9/COM9", "2026-12-14T09:00:00", 20000, "SN51", "FAIL", kUboot),
      Recorded(52, "s9/COM9", "2026-12-16T10:00:00", 30000, "SN1", "PASS"),
      Recorded(53, "s1/COM3", "2026-12-16T10:01:00", 25000, "SN53", "FAIL", kBadSn)};
  int which = 0;
  for (const auto& source : Sources()) {
    SCOPED_TRACE(which == 0 ? "SQLite" : "PostgreSQL");
    std::string error;
    ASSERT_TRUE(source->ReadOneSnapshot(error)) << error;
    WriteElsewhere(which++, later);
    for (const bool by_station : {false, true}) {
      EXPECT_EQ(source->Summary({}, by_station, error), SummarizeUnits(units, by_station)) << error;
    }
    EXPECT_EQ(source->Failures({}, error), CountFailures(units));
    EXPECT_EQ(source->Times({}, 2, error), BucketTimes(units, 2));
    std::size_t listed = 0;
    ASSERT_TRUE(source->EachUnit(
        {}, [&](const UnitRecord&) { ++listed; }, error))
        << error;
    EXPECT_EQ(listed, units.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Day, SnapshotTest, ::testing::Values(kDays[0]),
                         [](const ::testing::TestParamInfo<RecordedDays>& info) {
                           return info.param.name;
                         });

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
