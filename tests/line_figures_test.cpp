// What the line keeps of its units as they arrive, against a count from scratch: each serial
// number's first and latest unit, whatever order its units arrive in, one at a time or many in a
// statement, whichever station retests it and however much later, and when units are changed or
// taken away by hand; and the first pass the page and its alerts give of the same units as
// summary gives it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "line/line_store.h"
#include "reports/line_facts.h"
#include "reports/line_reports.h"
#include "tests/support/companion_process.h"
#include "tests/support/kept_figures_sql.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/postgres_session.h"

namespace {

// A unit as a station sends it, that started `ago` before now (an SQL interval) and took 30 s.
struct Unit {
  std::string id;
  std::string station;
  std::string sn;
  std::string ago;
  std::string verdict;
  // Its messages (a FAIL's failures, one a line), and how long it took.
  std::string errors = "";
  std::string took = "30.5 seconds";
};

// The unit's row, its local times `hours` ahead of UTC.
std::string Values(const Unit& unit, int hours) {
  const std::string at = "now() - interval '" + unit.ago + "'";
  char offset[16];
  std::snprintf(offset, sizeof offset, "%c%02d:00", hours < 0 ? '-' : '+', std::abs(hours));
  const auto utc = [&](const std::string& plus) {
    return "to_char((" + at + plus + ") AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
  };
  const auto local = [&](const std::string& plus) {
    return "to_char((" + at + plus + ") AT TIME ZONE 'UTC' + interval '" + std::to_string(hours) +
           " hours', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"" + offset + "\"')";
  };
  return "('" + unit.id + "', '" + unit.station + "', " + utc("") + ", " + local("") + ", " +
         utc(" + interval '" + unit.took + "'") + ", " + local(" + interval '" + unit.took + "'") +
         ", '00:1A:2B:3C:4D:5E', '" + unit.sn + "', NULL, '" + unit.verdict + "', 'verdict', E'" +
         unit.errors + "', 30, '')";
}

// The units, in one statement, their local times `hours` ahead of UTC.
std::string Insert(const std::vector<Unit>& units, int hours = 0) {
  std::string sql =
      "INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, mac, "
      "sn, identity_command, verdict, ended_by, errors, elapsed_seconds, transcript) VALUES ";
  for (std::size_t i = 0; i < units.size(); ++i) {
    sql += (i == 0 ? "" : ", ") + Values(units[i], hours);
  }
  return sql;
}

// Every figure the line keeps is what a count from scratch finds.
#define EXPECT_KEPT_AS_COUNTED(after)                                        \
  do {                                                                       \
    EXPECT_EQ(Value(kKept), Value(kFromScratch)) << (after);                 \
    EXPECT_EQ(Value(kFiguresKept), Value(kFiguresFromScratch)) << (after);   \
    EXPECT_EQ(Value(kFailuresKept), Value(kFailuresFromScratch)) << (after); \
    EXPECT_EQ(Value(kTimesKept), Value(kTimesFromScratch)) << (after);       \
  } while (false)

class LineFiguresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster.initialised() && cluster.Start());
    ASSERT_EQ(Companion({"--line", QString::fromStdString(cluster.conninfo()), "init"}).status, 0);
  }
  std::string Value(const std::string& sql) { return PostgresSession(cluster.conninfo()).Value(sql); }
  bool Run(const std::string& sql) {
    std::string error;
    const bool done = PostgresSession(cluster.conninfo()).Run(sql, &error);
    EXPECT_TRUE(done) << sql << ": " << error;
    return done;
  }

  PostgresCluster cluster;
};

// Arrivals, each one statement, in the order they arrive; after each, what is kept is what a
// count from scratch finds.
TEST_F(LineFiguresTest, EachSerialsFirstAndLatestAsIfCountedFromScratch) {
  const std::vector<std::vector<Unit>> arrivals = {
      // Retested at another station three days later, and passed.
      {{"a1", "st1/COM1", "SN-A", "3 days", "FAIL", "TFTP timeout\\nbad checksum\\ndone=0\\n",
        "41.999 seconds"}},
      {{"a2", "st2/COM1", "SN-A", "1 minute", "PASS"}},
      // A later unit first; the earlier one, from a station that was away, arrives after it and
      // becomes the SN's first try.
      {{"b2", "st1/COM1", "SN-B", "10 minutes", "PASS"}},
      {{"b1", "st3/COM2", "SN-B", "2 days", "FAIL"}},
      // Two units that started at the same moment: the first by id.
      {{"c2", "st1/COM1", "SN-C", "1 hour", "PASS"}, {"c1", "st2/COM1", "SN-C", "1 hour", "FAIL"}},
      // Three of one SN in one statement, out of order, beside a unit without an SN.
      {{"d2", "st2/COM1", "SN-D", "20 minutes", "FAIL", "TFTP timeout\\n\\nTFTP timeout\\n"},
       {"d3", "st1/COM1", "SN-D", "5 minutes", "none"},
       {"d1", "st1/COM1", "SN-D", "2 hours", "FAIL", "升级uboot失败\\n", "2 minutes"},
       {"n1", "st1/COM1", "", "3 minutes", "none"}},
      // A unit sent again (as a station does when it lost the answer) changes nothing.
      {{"a2", "st2/COM1", "SN-A", "1 minute", "PASS"}},
  };
  for (const std::vector<Unit>& arrival : arrivals) {
    ASSERT_TRUE(Run(Insert(arrival) + " ON CONFLICT DO NOTHING"));
    EXPECT_KEPT_AS_COUNTED("after " + arrival.front().id);
  }
  EXPECT_EQ(Value(kKept),
            "SN-A:a1/FAIL,a2/PASS,2 SN-B:b1/FAIL,b2/PASS,2 SN-C:c1/FAIL,c2/PASS,2 "
            "SN-D:d1/FAIL,d3/none,3");
  // A line of a unit's failures as often as it says it; "done=" lines and empty ones are none.
  EXPECT_NE(Value(kFailuresKept).find(",st2/COM1,TFTP timeout,2"), std::string::npos);
  EXPECT_EQ(Value("SELECT count(*) FROM unit_failures WHERE line LIKE 'done=%' OR line = ''"), "0");
  EXPECT_EQ(
      Value("SELECT string_agg(DISTINCT second::text, ',' ORDER BY second::text) FROM unit_times"),
      "120,30,41");

  // Changed or taken away by hand (by the owner, or a restore), counted again.
  for (const char* by_hand :
       {"UPDATE units SET verdict = 'PASS' WHERE id = 'd1'", "DELETE FROM units WHERE id = 'b1'",
        "UPDATE units SET errors = 'MAC write refused' WHERE id = 'd2'",
        "UPDATE units SET ended_utc = to_char((ended_utc::timestamptz + interval '5 seconds') "
        "AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') WHERE id = 'a2'",
        "UPDATE units SET sn = 'SN-E' WHERE id = 'c1'", "DELETE FROM units WHERE sn = 'SN-A'"}) {
    ASSERT_TRUE(Run(by_hand));
    EXPECT_KEPT_AS_COUNTED(by_hand);
  }
  // A change of what no figure counts (a transcript cut) leaves every figure's row as it was.
  const std::string rows = "SELECT string_agg(xmin::text, ',' ORDER BY sn) FROM unit_serials";
  const std::string before = Value(rows);
  ASSERT_TRUE(Run("UPDATE units SET transcript = ''"));
  EXPECT_EQ(Value(rows), before);
  ASSERT_TRUE(Run("TRUNCATE units"));
  EXPECT_EQ(Value("SELECT count(*) FROM unit_serials"), "0");
  EXPECT_EQ(Value("SELECT count(*) FROM unit_figures"), "0");
}

// Two stations that send units of one serial number at once, both new to the line or not: the
// second waits for the first, then counts what it committed.
TEST_F(LineFiguresTest, StationsSendingOneSerialAtOnceTakeTurns) {
  for (const char* sn : {"SN-N", "SN-N"}) {
    PostgresSession first(cluster.conninfo());
    ASSERT_TRUE(first.Run("BEGIN"));
    ASSERT_TRUE(first.Run(Insert({{std::string(sn) + "-late-" + Value("SELECT count(*) FROM units"),
                                   "st1/COM1", sn, "1 hour", "FAIL"}})));
    const std::string earlier = std::string(sn) + "-early-" + Value("SELECT count(*) FROM units");
    std::string error;
    bool sent = false;
    std::thread second([&] {
      PostgresSession session(cluster.conninfo());
      sent = session.Run(Insert({{earlier, "st2/COM1", sn, "2 hours", "PASS"}}), &error);
    });
    // Until the second waits on the first's lock.
    const std::string waiting =
        "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE "
        "'INSERT INTO units%'";
    for (int i = 0; i < 3000 && Value(waiting) != "1"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Value(waiting), "1");
    ASSERT_TRUE(first.Run("COMMIT"));
    second.join();
    EXPECT_TRUE(sent) << error;
    EXPECT_KEPT_AS_COUNTED(sn);
  }
  EXPECT_EQ(Value("SELECT first_id || ',' || units FROM unit_serials WHERE sn = 'SN-N'"),
            "SN-N-early-0,4");
}

// The median and 90th percentile of a summary over whole days, which the line finds through its
// kept times, are percentile_cont's over every unit with a verdict: groups of one unit, of two,
// of units in one second and across seconds, with times of a fraction of a millisecond.
TEST_F(LineFiguresTest, PercentilesAsPercentileContGivesThem) {
  std::vector<Unit> units;
  for (int i = 0; i < 90; ++i) {
    const std::string station = "st" + std::to_string(i % 4) + "/COM1";
    const std::string took = std::to_string(20 + (i * 7) % 5) + "." +
                             std::to_string(100 + (i * 379) % 900) + std::to_string(i % 10) +
                             " seconds";
    units.push_back({"p" + std::to_string(i), station, "SN-P" + std::to_string(i % 60),
                     std::to_string(i % 3) + " days",
                     i % 11 == 0 ? "none" : (i % 4 ? "PASS" : "FAIL"), "", took});
  }
  units.push_back({"lone", "st9/COM1", "SN-L", "5 days", "PASS", "", "12.0004 seconds"});
  units.push_back({"two1", "st8/COM1", "SN-T1", "6 days", "PASS", "", "10 seconds"});
  units.push_back({"two2", "st8/COM1", "SN-T2", "6 days", "FAIL", "", "13.5 seconds"});
  ASSERT_TRUE(Run(Insert(units)));
  std::string error;
  const auto store = line::LineStore::Connect(cluster.conninfo(), {}, error);
  ASSERT_NE(store, nullptr) << error;
  reports::LineReports reports(*store);
  // Each group's key and its two figures in seconds, as the companion reads a time of
  // milliseconds from the database's text.
  const auto seconds = [](const line::LineStore::Row& row, int column) {
    return row.IsNull(column)
               ? std::string("-")
               : QString::number(std::stod(row.Text(column)) / 1000.0, 'g', 17).toStdString();
  };
  const auto shown = [](double value) {
    return value == 0 ? std::string("-") : QString::number(value, 'g', 17).toStdString();
  };
  for (const bool by_station : {false, true}) {
    const std::string keys = by_station ? "day, station" : "day";
    std::string counted;
    ASSERT_TRUE(store->Read(
        "SELECT " + keys +
            ", (percentile_cont(0.5) WITHIN GROUP (ORDER BY ms) FILTER (WHERE "
            "verdict <> 'none'))::text, (percentile_cont(0.9) WITHIN GROUP (ORDER BY ms) FILTER "
            "(WHERE verdict <> 'none'))::text FROM (SELECT substr(started_local, 1, 10) AS day, "
            "station, verdict, round(seconds_taken * 1000)::float8 AS ms FROM units) u GROUP BY " +
            keys + " ORDER BY " + keys + (by_station ? " COLLATE \"C\"" : ""),
        {},
        [&](const line::LineStore::Row& row) {
          const int at = by_station ? 2 : 1;
          counted += row.Text(0) + (by_station ? " " + row.Text(1) : "") + " " + seconds(row, at) +
                     " " + seconds(row, at + 1) + ", ";
        },
        error))
        << error;
    reports::UnitFilter days;
    days.from_day = "2000-01-01";
    const auto summary = reports.Summary(days, by_station, false, error);
    ASSERT_TRUE(summary.has_value()) << error;
    std::string kept;
    for (const reports::DaySummary& group : *summary) {
      kept += group.day + (by_station ? " " + group.station : "") + " " +
              shown(group.median_seconds) + " " + shown(group.p90_seconds) + ", ";
    }
    EXPECT_EQ(kept, counted) << (by_station ? "by station" : "by day");
  }
}

// The page and its alerts count a unit as its SN's first try as summary does, by start: a
// retest that arrived first is no first try once the earlier unit of its SN arrived, whichever
// station tried it.
TEST_F(LineFiguresTest, ThePagesFirstPassIsSummarys) {
  // The units start within the minute before now: the line and its stations are on a clock
  // where now is about noon, so that they all start on the line's day whenever the test runs.
  const int hours = 12 - std::stoi(Value("SELECT extract(hour FROM now() AT TIME ZONE 'UTC')"));
  ASSERT_TRUE(Run("UPDATE line_clock SET time_zone = 'Etc/GMT" +
                  std::string(hours < 0 ? "+" : "-") + std::to_string(std::abs(hours)) + "'"));
  ASSERT_TRUE(Run(Insert({{"r2", "st1/COM1", "SN-R", "10 seconds", "PASS"},
                          {"s1", "st1/COM1", "SN-S", "20 seconds", "FAIL"},
                          {"t1", "st1/COM1", "SN-T", "30 seconds", "PASS"}},
                         hours)));
  ASSERT_TRUE(Run(Insert({{"r1", "st2/COM1", "SN-R", "40 seconds", "FAIL"},
                          {"s2", "st1/COM1", "SN-S", "5 seconds", "PASS"}},
                         hours)));
  std::string error;
  const auto store = line::LineStore::Connect(cluster.conninfo(), {}, error);
  ASSERT_NE(store, nullptr) << error;
  const auto clock = reports::ReadLineClock(*store, error);
  ASSERT_TRUE(clock.has_value()) << error;
  const auto facts = reports::ReadDayFacts(*store, clock->today, nullptr, error);
  ASSERT_TRUE(facts.has_value()) << error;
  reports::UnitFilter day;
  day.from_day = day.to_day = clock->today;
  reports::LineReports reports(*store);
  const auto summary = reports.Summary(day, true, false, error);
  ASSERT_TRUE(summary.has_value()) << error;
  for (const char* station : {"st1", "st2"}) {
    const auto page = facts->units.find(station);
    const auto counted =
        std::find_if(summary->begin(), summary->end(), [&](const reports::DaySummary& group) {
          return group.station == std::string(station) + "/COM1";
        });
    ASSERT_NE(page, facts->units.end()) << station;
    ASSERT_NE(counted, summary->end()) << station;
    EXPECT_EQ(page->second.hour_serials, counted->serials) << station;
    EXPECT_EQ(page->second.hour_first_passes, counted->first_passes) << station;
  }
  // st1 tried SN-S and SN-T first (SN-R first at st2), and passed SN-T at once.
  EXPECT_EQ(facts->units.at("st1").hour_serials, 2);
  EXPECT_EQ(facts->units.at("st1").hour_first_passes, 1);
  EXPECT_EQ(facts->units.at("st2").hour_serials, 1);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
