// The line's view of its stations: each station's state as the run tells it, sent by the
// forwarder to a real PostgreSQL server; each station's role writing units and state as its own
// station only; and the reports over the line naming what the stations still hold.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <mutex>

#include "line/forwarder.h"
#include "line/line_schema.h"
#include "line/line_store.h"
#include "line/station_state.h"
#include "record/station_store.h"
#include "tests/support/companion_process.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/postgres_session.h"
#include "tests/support/record_samples.h"
#include "tests/support/unit_event_log.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using line::Activity;
using line::StationState;

// ---- The state as the run's events make it ----

using Events = std::function<void(run::UnitEvents&)>;

Events Following() {
  return [](run::UnitEvents& e) { e.Following("COM3"); };
}
Events Armed() {
  return [](run::UnitEvents& e) { e.Armed("00:1A:2B:3C:4D:5E", "QRMX770261216000001"); };
}
Events Bytes() {
  return [](run::UnitEvents& e) { e.Received("U-Boot 1.1.4\r\n"); };
}
Events Replies(int count) {
  return [count](run::UnitEvents& e) {
    for (int i = 0; i < count; ++i) {
      e.Replied("\r\r");
    }
  };
}
Events Identity() {
  return [](run::UnitEvents& e) { e.WroteIdentity("setmac ...", "00:1A:2B:3C:4D:5E", "QRMX"); };
}
Events Count(run::Verdict verdict) {
  return [verdict](run::UnitEvents& e) { e.Counted(verdict); };
}
Events End(run::UnitEnd how) {
  return [how](run::UnitEvents& e) { e.Ended(how, 0.0001); };
}
Events Listed(const char* message) {
  return [message](run::UnitEvents& e) { e.Listed(message); };
}

struct TrackerCase {
  const char* name;
  std::vector<Events> events;
  Activity activity;
  int step;
  bool started;  // the unit in progress has a start
  bool scanned;  // ... and the SN it was armed with
  int passed;
  int failed;
  std::string failure = {};  // the first message of a failed unit
};

class TrackerTest : public ::testing::TestWithParam<TrackerCase> {};

// The state after each sequence, every event passed on unchanged, and the listener told of each
// change and of nothing else.
TEST_P(TrackerTest, FollowsTheRun) {
  const TrackerCase& expected = GetParam();
  UnitEventLog passed_on;
  UnitEventLog plain;
  std::vector<StationState> told;
  line::StationStateTracker tracker(
      {.station = "bench-7"}, passed_on, [&](const StationState& state) { told.push_back(state); },
      [] { return std::string("2026-12-17"); });
  for (const Events& events : expected.events) {
    events(tracker);
    events(plain);
  }
  const StationState& state = tracker.state();
  EXPECT_STREQ(line::ActivityName(state.activity), line::ActivityName(expected.activity));
  EXPECT_EQ(state.step, expected.step);
  EXPECT_EQ(state.unit_started.has_value(), expected.started);
  EXPECT_EQ(state.sn, expected.scanned ? "QRMX770261216000001" : "");
  EXPECT_EQ(state.passed, expected.passed);
  EXPECT_EQ(state.failed, expected.failed);
  EXPECT_EQ(state.failure, expected.failure);
  EXPECT_EQ(state.station, "bench-7");
  EXPECT_EQ(state.day, "2026-12-17");
  EXPECT_EQ(passed_on.lines, plain.lines);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), state);
  for (std::size_t i = 1; i < told.size(); ++i) {
    EXPECT_FALSE(told[i] == told[i - 1]) << "told of a change that was none, at " << i;
  }
}

using run::UnitEnd;
using run::Verdict;

INSTANTIATE_TEST_SUITE_P(
    Sequences, TrackerTest,
    ::testing::Values(
        TrackerCase{"PortOpened", {Following()}, Activity::kWaiting, 0, false, false, 0, 0},
        TrackerCase{"Armed", {Following(), Armed()}, Activity::kArmed, 0, false, true, 0, 0},
        TrackerCase{
            "PoweredOn", {Following(), Armed(), Bytes()}, Activity::kRunning, 0, true, true, 0, 0},
        TrackerCase{"StepMovesWithEachReply",
                    {Following(), Armed(), Bytes(), Replies(3)},
                    Activity::kRunning,
                    3,
                    true,
                    true,
                    0,
                    0},
        TrackerCase{"IdentityIsAStep",
                    {Following(), Armed(), Bytes(), Replies(4), Identity()},
                    Activity::kRunning,
                    5,
                    true,
                    true,
                    0,
                    0},
        TrackerCase{"StepsEndAtSeven",
                    {Following(), Armed(), Bytes(), Replies(9)},
                    Activity::kRunning,
                    7,
                    true,
                    true,
                    0,
                    0},
        TrackerCase{"UnitFollowedWithoutArming",
                    {Following(), Bytes(), Replies(2)},
                    Activity::kRunning,
                    2,
                    true,
                    false,
                    0,
                    0},
        TrackerCase{"PassStaysWithItsUnit",
                    {Following(), Armed(), Bytes(), Replies(7), Count(Verdict::Pass),
                     End(UnitEnd::Verdict)},
                    Activity::kPass,
                    7,
                    false,
                    true,
                    1,
                    0},
        TrackerCase{"FailStaysFail",
                    {Following(), Armed(), Bytes(), Count(Verdict::Fail), Count(Verdict::Pass),
                     End(UnitEnd::Verdict)},
                    Activity::kFail,
                    0,
                    false,
                    true,
                    1,
                    1},
        TrackerCase{"FailCountedMidUnitStaysWhileTheUnitGoesOn",
                    {Following(), Armed(), Bytes(), Replies(3), Count(Verdict::Fail),
                     Listed("ping failed"), Listed("ping failed again"), Replies(2)},
                    Activity::kFail,
                    5,
                    true,
                    true,
                    0,
                    1,
                    "ping failed"},
        TrackerCase{"FailAtTheVerdictKeepsItsFirstMessage",
                    {Following(), Armed(), Bytes(), Replies(7), Count(Verdict::Fail),
                     Listed("firmware not confirmed"), Listed("done=0"), End(UnitEnd::Verdict)},
                    Activity::kFail,
                    7,
                    false,
                    true,
                    0,
                    1,
                    "firmware not confirmed"},
        TrackerCase{"TextAfterTheVerdictStartsNoUnit",
                    {Following(), Armed(), Bytes(), Replies(3), Count(Verdict::Fail),
                     Listed("ping failed"), Replies(4), End(UnitEnd::Verdict), Bytes(), Bytes()},
                    Activity::kFail,
                    7,
                    false,
                    true,
                    0,
                    1,
                    "ping failed"},
        TrackerCase{
            "MessageOfAnEarlierUnitIsNotThisOnesFailure",
            {Following(), Armed(), Bytes(), Listed("a message, then Reset"), End(UnitEnd::NewUnit),
             Armed(), Bytes(), Count(Verdict::Fail), Listed("ping failed")},
            Activity::kFail,
            0,
            true,
            true,
            0,
            1,
            "ping failed"},
        TrackerCase{"PortOpenedAgainAfterAVerdict",
                    {Following(), Armed(), Bytes(), Count(Verdict::Pass), End(UnitEnd::Verdict),
                     End(UnitEnd::NewUnit), Following()},
                    Activity::kWaiting,
                    0,
                    false,
                    false,
                    1,
                    0},
        TrackerCase{"NextUnitArmedAfterAPass",
                    {Following(), Armed(), Bytes(), Count(Verdict::Pass), End(UnitEnd::Verdict),
                     Bytes(), Armed()},
                    Activity::kArmed,
                    0,
                    false,
                    true,
                    1,
                    0},
        TrackerCase{
            "PortClosedAfterTheLineWasLost",
            {Following(), Armed(), Bytes(), End(UnitEnd::LineLost), End(UnitEnd::PortClosed)},
            Activity::kPortClosed,
            0,
            false,
            false,
            0,
            0},
        TrackerCase{"PortClosedMidUnit",
                    {Following(), Armed(), Bytes(), Replies(3), End(UnitEnd::PortClosed)},
                    Activity::kPortClosed,
                    0,
                    false,
                    false,
                    0,
                    0},
        TrackerCase{"LineLost",
                    {Following(), Armed(), Bytes(), End(UnitEnd::LineLost)},
                    Activity::kLineLost,
                    0,
                    false,
                    false,
                    0,
                    0}),
    [](const ::testing::TestParamInfo<TrackerCase>& info) { return info.param.name; });

// The tallies are today's: the first verdict of a new day starts them again.
TEST(TrackerDayTest, TalliesStartAgainOnANewDay) {
  UnitEventLog next;
  std::string today = "2026-12-17";
  line::StationStateTracker tracker({}, next, {}, [&] { return today; });
  tracker.Counted(Verdict::Pass);
  tracker.Counted(Verdict::Fail);
  today = "2026-12-18";
  tracker.Counted(Verdict::Pass);
  EXPECT_EQ(tracker.state().day, "2026-12-18");
  EXPECT_EQ(tracker.state().passed, 1);
  EXPECT_EQ(tracker.state().failed, 0);
}

// The scanned texts go to the line as UTF-8, as the record's do.
TEST(TrackerTextTest, ScannedTextsGoAsUtf8) {
  UnitEventLog next;
  line::StationStateTracker tracker({}, next, {}, {}, [](std::string_view text) {
    return text == "SN\xB2\xE2" ? std::string("SN测") : std::string(text);
  });
  tracker.Armed("00:1A:2B:3C:4D:5E", "SN\xB2\xE2");
  EXPECT_EQ(tracker.state().sn, "SN测");
  EXPECT_EQ(next.lines.back(), "armed 00:1A:2B:3C:4D:5E SN\xB2\xE2") << "passed on as it came";
}

// ---- The line's database ----

using Session = PostgresSession;

// A line with two stations, A and B, each with a role of its own, and an engineer's role that
// reads; the grants as the README shows them.
class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster.initialised() && cluster.Start());
    ASSERT_EQ(Companion({"--line", QString::fromStdString(cluster.conninfo()), "init"}).status, 0);
    ASSERT_TRUE(
        cluster.Psql("CREATE ROLE station_a LOGIN; CREATE ROLE station_b LOGIN; "
                     "CREATE ROLE engineer LOGIN; " +
                     StationGrants("station_a", "bench-7") + StationGrants("station_b", "bench-8") +
                     ReaderGrants("engineer")));
  }

  // A station's forwarder; the units wait `units_wait` after a failure, longer each time up to
  // `longest_wait`.
  std::unique_ptr<line::Forwarder> Forward(const std::string& database, const std::string& role,
                                           std::chrono::milliseconds units_wait = 100ms,
                                           std::chrono::milliseconds longest_wait = 400ms) {
    return std::make_unique<line::Forwarder>(
        database, cluster.conninfo(role),
        [this](const record::Trouble& trouble) {
          std::lock_guard lock(mutex);
          notice = trouble.notice;
        },
        units_wait, longest_wait);
  }

  std::string Notice() {
    std::lock_guard lock(mutex);
    return notice;
  }

  // A field of a station's row, as text.
  std::string StateOf(const std::string& station, const std::string& field) {
    return Session(cluster.conninfo("engineer"))
        .Value("SELECT " + field + "::text FROM station_states WHERE station = '" + station + "'");
  }

  void Record(const std::string& database, int from, int to) {
    record::StoreError error;
    auto store = record::StationStore::Open(database, record::StationStore::Mode::kWrite, error);
    ASSERT_NE(store, nullptr) << error.message;
    for (int n = from; n <= to; ++n) {
      ASSERT_TRUE(store->Insert(NumberedUnit(n), error)) << error.message;
    }
  }

  Result SummaryOfTheLine() {
    return Companion({"--line", QString::fromStdString(cluster.conninfo("engineer")), "summary",
                      "--by", "station"});
  }

  PostgresCluster cluster;
  QTemporaryDir folder;
  std::mutex mutex;
  std::string notice;
};

constexpr char kUnitValues[] =
    "('%1', '%2', '2026-12-16T08:00:00.000Z', '2026-12-16T16:00:00.000+08:00', "
    "'2026-12-16T08:00:21.000Z', '2026-12-16T16:00:21.000+08:00', '00:1A:2B:3C:4D:01', "
    "'QRMX770261216000001', NULL, 'PASS', 'verdict', '', 21, '\\x00')";

std::string InsertUnit(const char* id, const char* station) {
  return QString(
             "INSERT INTO units (id, station, started_utc, started_local, ended_utc, "
             "ended_local, mac, sn, identity_command, verdict, ended_by, errors, "
             "elapsed_seconds, transcript) VALUES %1")
      .arg(QString(kUnitValues).arg(id, station))
      .toStdString();
}

std::string WriteState(const char* station, const char* state = "waiting") {
  return std::string("SELECT record_station_state('") + station + "', '1.2', '" + state +
         "', 0, '', '', NULL, '2026-12-17', 0, 0, 0, '', '', '')";
}

struct RightCase {
  const char* role;
  std::string sql;
  bool taken;
};

// What each role may do, and what the database refuses it: a station writes units and its state
// as itself only, reads and changes nothing else; the engineer reads and writes nothing.
TEST_F(LineTest, EachRoleMayDoWhatItsJobNeedsAndNothingMore) {
  ASSERT_TRUE(Session(cluster.conninfo()).Run(InsertUnit("b-1", "bench-8/COM1")));
  ASSERT_TRUE(Session(cluster.conninfo("station_b")).Run(WriteState("bench-8")));
  const std::vector<RightCase> cases = {
      {"station_a", InsertUnit("a-1", "bench-7/COM3"), true},
      {"station_a", InsertUnit("a-2", "bench-7"), true},
      {"station_a", WriteState("bench-7"), true},
      {"station_a", InsertUnit("a-3", "bench-8/COM1"), false},
      {"station_a", InsertUnit("a-4", "bench-70/COM1"), false},
      {"station_a", InsertUnit("a-5", "bench-"), false},
      {"station_a", WriteState("bench-8"), false},
      {"station_a", WriteState("bench-7/COM3"), false},
      {"station_a", "UPDATE station_states SET state = 'PASS' WHERE station = 'bench-8'", false},
      {"station_a", "DELETE FROM station_states", false},
      {"station_a", "UPDATE units SET verdict = 'FAIL'", false},
      {"station_a", "DELETE FROM units", false},
      {"station_a", "SELECT count(*) FROM units", false},
      {"station_a", "SELECT count(*) FROM station_states", false},
      {"station_a", "SELECT count(*) FROM station_roles", false},
      {"station_a", "INSERT INTO station_roles VALUES ('station_a', 'bench-8')", false},
      {"engineer", "SELECT count(*) FROM units", true},
      {"engineer", "SELECT count(*) FROM station_states", true},
      {"engineer", InsertUnit("e-1", "bench-7/COM3"), false},
      {"engineer", WriteState("bench-7"), false},
      {"engineer", "UPDATE station_states SET state = 'PASS'", false},
      {"engineer", "DELETE FROM units", false},
      {"engineer", "SELECT count(*) FROM station_roles", false},
      {"engineer", "INSERT INTO station_roles VALUES ('engineer', 'bench-7')", false},
  };
  for (const RightCase& right : cases) {
    std::string error;
    EXPECT_EQ(Session(cluster.conninfo(right.role)).Run(right.sql, &error), right.taken)
        << right.role << ": " << right.sql << "\n"
        << error;
  }
  Session owner(cluster.conninfo());
  EXPECT_EQ(owner.Value("SELECT string_agg(id, ',' ORDER BY id) FROM units"), "a-1,a-2,b-1");
  EXPECT_EQ(owner.Value("SELECT string_agg(station || ':' || state, ',' ORDER BY station) "
                        "FROM station_states"),
            "bench-7:waiting,bench-8:waiting");
}

// The forwarder of a station whose role stands for another says so: its units are set aside at
// the station with the reason, its state is not taken, and nothing of it reaches the line.
TEST_F(LineTest, StationSendingAsAnotherIsRefusedAndSaysWhy) {
  const std::string database = folder.filePath("record.sqlite").toStdString();
  Record(database, 1, 2);  // units of bench-7
  auto forwarder = Forward(database, "station_b");
  forwarder->UpdateState({.station = "bench-7"});
  ASSERT_TRUE(WaitUntil(
      [&] { return Notice() == "line: 2 units refused  |  line: not this station's role"; }, 30000))
      << Notice();
  EXPECT_EQ(forwarder->Sent(), 0);
  forwarder.reset();
  EXPECT_EQ(Session(cluster.conninfo()).Value("SELECT count(*) FROM units"), "0");
  EXPECT_EQ(Session(cluster.conninfo()).Value("SELECT count(*) FROM station_states"), "0");
  const Result listed = Companion({"--database", QString::fromStdString(database), "refused"});
  EXPECT_NE(listed.out.find("a station role \"station_b\" does not stand for (it stands for "
                            "bench-8)"),
            std::string::npos)
      << listed.out;
}

// A state the line's database refuses for what it holds (an SN that is not UTF-8) is said, and
// holds up none of the station's units.
TEST_F(LineTest, RefusedStateHoldsUpNoUnit) {
  const std::string database = folder.filePath("record.sqlite").toStdString();
  Record(database, 1, 2);
  auto forwarder = Forward(database, "station_a");
  forwarder->UpdateState({.station = "bench-7", .activity = Activity::kArmed, .sn = "SN\xB2\xE2"});
  ASSERT_TRUE(WaitUntil([&] { return forwarder->Sent() == 2; }, 30000)) << Notice();
  ASSERT_TRUE(WaitUntil([&] { return Notice() == "line: station's state refused"; }, 30000))
      << Notice();
  forwarder->UpdateState({.station = "bench-7", .activity = Activity::kArmed, .sn = "SN1"});
  ASSERT_TRUE(WaitUntil([&] { return StateOf("bench-7", "unit_sn") == "SN1"; }, 30000));
  EXPECT_TRUE(WaitUntil([&] { return Notice().empty(); }, 30000)) << Notice();
}

// What becomes of the units never holds up the state, nor the state the units, and each says
// its own cause, naming no right the role has. A station whose units the line refuses (its
// INSERT revoked; after a failure its units wait a minute, as long as a station's ever do) has
// each change of its state in its row within seconds; a station whose role may not write its
// state (EXECUTE revoked) sends every unit.
TEST_F(LineTest, StateAndUnitsGoEachOnTheirOwn) {
  const std::string database = folder.filePath("record.sqlite").toStdString();
  Record(database, 1, 3);
  ASSERT_TRUE(cluster.Psql("REVOKE INSERT ON units FROM station_a"));
  {
    auto forwarder = Forward(database, "station_a", 60s, 60s);
    ASSERT_TRUE(WaitUntil([&] { return Notice() == "line: no right to add units"; }, 30000))
        << Notice();
    for (int step = 1; step <= 4; ++step) {
      forwarder->UpdateState({.station = "bench-7",
                              .activity = Activity::kRunning,
                              .step = step,
                              .unit_started = std::chrono::steady_clock::now(),
                              .day = "2026-12-17"});
      EXPECT_TRUE(
          WaitUntil([&] { return StateOf("bench-7", "step") == std::to_string(step); }, 10000))
          << "step " << step << ": " << Notice();
    }
    EXPECT_EQ(StateOf("bench-7", "waiting"), "3");
    EXPECT_EQ(Notice(), "line: no right to add units");
  }

  ASSERT_TRUE(cluster.Psql(QString("GRANT INSERT ON units TO station_a; REVOKE EXECUTE ON "
                                   "FUNCTION %1 FROM station_a")
                               .arg(line::kStateFunction)));
  auto forwarder = Forward(database, "station_a", 60s, 60s);
  forwarder->UpdateState({.station = "bench-7", .activity = Activity::kWaiting});
  EXPECT_TRUE(WaitUntil([&] { return forwarder->Sent() == 3; }, 30000)) << Notice();
  EXPECT_TRUE(WaitUntil([&] { return Notice() == "line: no right to send state"; }, 30000))
      << Notice();
}

// A tool started again counts the day on from what its record kept: the day's tallies in the
// line are the units it kept that day before it started, with those counted since.
TEST_F(LineTest, RestartedToolCountsTheDayOnFromItsRecord) {
  const std::string database = folder.filePath("record.sqlite").toStdString();
  Record(database, 1, 3);  // three units that passed on 2026-12-16, before this start
  record::StoreError error;
  auto store = record::StationStore::Open(database, record::StationStore::Mode::kWrite, error);
  ASSERT_NE(store, nullptr) << error.message;
  record::UnitRecord failed = NumberedUnit(4);
  failed.verdict = "FAIL";
  record::UnitRecord yesterday = SampleUnit("unit-5", "2026-12-15", "PASS", kMac);
  ASSERT_TRUE(store->Insert(failed, error) && store->Insert(yesterday, error)) << error.message;
  auto forwarder = Forward(database, "station_a");
  forwarder->UpdateState({.station = "bench-7", .day = "2026-12-16", .passed = 1, .failed = 1});
  ASSERT_TRUE(WaitUntil([&] { return StateOf("bench-7", "passed") == "4"; }, 30000)) << Notice();
  EXPECT_EQ(StateOf("bench-7", "failed"), "2");
}

// Each change reaches the station's row within about a second, the heartbeat keeps it heard
// while nothing changes, and the latest state goes once a server that was away is back.
TEST_F(LineTest, StateFollowsEachChangeAndTheHeartbeat) {
  const std::string database = folder.filePath("record.sqlite").toStdString();
  auto forwarder = Forward(database, "station_a");
  StationState state{.station = "bench-7",
                     .tool_version = "1.2",
                     .activity = Activity::kArmed,
                     .mac = "00:1A:2B:3C:4D:5E",
                     .sn = "QRMX770261216000001",
                     .day = "2026-12-17"};
  forwarder->UpdateState(state);
  ASSERT_TRUE(WaitUntil([&] { return StateOf("bench-7", "state") == "armed"; }, 10000));
  EXPECT_EQ(StateOf("bench-7", "unit_sn"), "QRMX770261216000001");
  EXPECT_EQ(StateOf("bench-7", "unit_started"), "(none)");

  state.activity = Activity::kRunning;
  state.step = 3;
  state.unit_started = std::chrono::steady_clock::now() - 5s;
  forwarder->UpdateState(state);
  ASSERT_TRUE(WaitUntil([&] { return StateOf("bench-7", "step") == "3"; }, 10000));
  const int running =
      std::stoi(StateOf("bench-7", "extract(epoch FROM heard_at - unit_started)::int"));
  EXPECT_GE(running, 5);
  EXPECT_LT(running, 30);

  const std::string heard = StateOf("bench-7", "heard_at");
  ASSERT_TRUE(WaitUntil([&] { return StateOf("bench-7", "heard_at") != heard; }, 30000))
      << "no heartbeat";
  EXPECT_EQ(StateOf("bench-7", "state"), "running");

  ASSERT_TRUE(cluster.Stop());
  state.activity = Activity::kPass;
  state.passed = 1;
  forwarder->UpdateState(state);
  // The change met the server away: the forwarder says so, and keeps the state for later.
  ASSERT_TRUE(WaitUntil([&] { return Notice().starts_with("line: "); }, 30000)) << Notice();
  ASSERT_TRUE(cluster.Start());
  ASSERT_TRUE(WaitUntil([&] { return StateOf("bench-7", "state") == "PASS"; }, 30000));
  EXPECT_EQ(StateOf("bench-7", "passed"), "1");
}

// A station whose units cannot go (its grant to add them revoked) tells the line how many wait
// and since when; the reports over the line name them, and the silent stations, until they
// arrive.
TEST_F(LineTest, ReportsNameWhatTheStationsStillHold) {
  ASSERT_TRUE(cluster.Psql("REVOKE INSERT ON units FROM station_a"));
  const std::string database = folder.filePath("record.sqlite").toStdString();
  Record(database, 1, 3);
  auto forwarder = Forward(database, "station_a");
  forwarder->UpdateState({.station = "bench-7", .tool_version = "1.2", .day = "2026-12-17"});
  ASSERT_TRUE(WaitUntil([&] { return StateOf("bench-7", "waiting") == "3"; }, 30000)) << Notice();
  EXPECT_EQ(StateOf("bench-7", "waiting_since"),
            Session(cluster.conninfo())
                .Value("SELECT '" + NumberedUnit(1).started_utc + "'::timestamptz::text"));
  EXPECT_EQ(Notice(), "line: no right to add units");

  // Another station, its serial line lost, not heard for five minutes while its tool's
  // connection stays open; then its tool gone.
  auto quiet = std::make_unique<Session>(cluster.conninfo("station_b") + " application_name='" +
                                         line::kStationApplication + "'");
  ASSERT_TRUE(quiet->Run(WriteState("bench-8", "line lost")));
  ASSERT_TRUE(Session(cluster.conninfo())
                  .Run("UPDATE station_states SET heard_at = now() - interval '5 minutes' "
                       "WHERE station = 'bench-8'"));
  const Result summary = SummaryOfTheLine();
  EXPECT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.out.find("units not yet received"), std::string::npos) << summary.out;
  const std::size_t at = summary.out.find("\nbench-7 ");
  ASSERT_NE(at, std::string::npos) << summary.out;
  const std::string row = summary.out.substr(at + 1, summary.out.find('\n', at + 1) - at - 1);
  EXPECT_NE(row.find(" 3  2026-12-16 00:00:00  "), std::string::npos) << row;
  EXPECT_EQ(row.find("silent"), std::string::npos) << row;
  EXPECT_NE(summary.out.find("line lost"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("  silent\n"), std::string::npos) << summary.out;
  quiet.reset();
  EXPECT_TRUE(WaitUntil(
      [&] { return SummaryOfTheLine().out.find("  gone\n") != std::string::npos; }, 30000));
  const QString page = folder.filePath("line.html");
  ASSERT_EQ(Companion({"--line", QString::fromStdString(cluster.conninfo("engineer")), "report",
                       "--html", page})
                .status,
            0);
  QFile html(page);
  ASSERT_TRUE(html.open(QIODevice::ReadOnly));
  const std::string text = html.readAll().toStdString();
  EXPECT_NE(text.find("units still held at the stations: 3; stations gone or silent for 30 s or "
                      "more: 1"),
            std::string::npos);

  ASSERT_TRUE(cluster.Psql("GRANT INSERT ON units TO station_a"));
  ASSERT_TRUE(WaitUntil([&] { return forwarder->Sent() == 3; }, 30000)) << Notice();
  ASSERT_TRUE(WaitUntil([&] { return StateOf("bench-7", "waiting") == "0"; }, 30000));
  EXPECT_EQ(StateOf("bench-7", "waiting_since"), "(none)");
}

// A reader of the line who may not read the stations' states still gets the summary, with the
// stations' backlog named as unknown rather than left out.
TEST_F(LineTest, SummaryWithoutTheStatesSaysTheyAreUnknown) {
  ASSERT_TRUE(cluster.Psql("REVOKE SELECT ON station_states FROM engineer"));
  const Result summary = SummaryOfTheLine();
  EXPECT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.out.find("units not yet received: unknown"), std::string::npos) << summary.out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
