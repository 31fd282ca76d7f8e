// Records that earlier versions of the tool left behind (tests/fixtures/, made by the code of
// those versions where there was code), opened by today's tool: every unit is kept, each goes
// to the line's database once, the journal an earlier version wrote replays, and an earlier
// line's database is brought up to date by init.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <mutex>
#include <set>

#include "line/forwarder.h"
#include "line/line_schema.h"
#include "line/line_store.h"
#include "record/record_writer.h"
#include "record/station_schema.h"
#include "record/station_store.h"
#include "tests/support/companion_process.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/postgres_session.h"
#include "tests/support/record_samples.h"
#include "tests/support/reports_of.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

QString Fixture(const char* name) {
  return QDir(QRMX_FIXTURES_DIR).filePath(name);
}


std::set<std::string> IdsOf(const std::vector<record::UnitRecord>& units) {
  std::set<std::string> ids;
  for (const record::UnitRecord& unit : units) {
    ids.insert(unit.id);
  }
  return ids;
}

// The line's database on a throwaway server, with a station's role and a reader's.
class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster.initialised() && cluster.Start());
    ASSERT_TRUE(cluster.Psql("CREATE ROLE station LOGIN; CREATE ROLE reader LOGIN"));
  }
  Result Init() {
    return Companion({"--line", QString::fromStdString(cluster.conninfo()), "init"});
  }
  void Grant() {
    // The fixtures' stations and the samples'.
    ASSERT_TRUE(cluster.Psql(StationGrants("station", "line2-station7") +
                             StationGrants("station", "station7") +
                             StationGrants("station", "bench-7") + ReaderGrants("reader")));
  }
  std::vector<record::UnitRecord> LineUnits() {
    std::string error;
    auto reader = line::LineStore::Connect(cluster.conninfo("reader"), {}, error);
    EXPECT_NE(reader, nullptr) << error;
    return reader ? ReportsOf(*reader).Units({}, error).value_or(std::vector<record::UnitRecord>{})
                  : std::vector<record::UnitRecord>{};
  }
  std::unique_ptr<line::Forwarder> Forward(const std::string& database,
                                           const std::string& role = "station") {
    return std::make_unique<line::Forwarder>(
        database, cluster.conninfo(role),
        [this](const record::Trouble& trouble) {
          std::lock_guard lock(mutex);
          notice = trouble.notice;
        },
        100ms, 400ms);
  }
  std::string Notice() {
    std::lock_guard lock(mutex);
    return notice;
  }

  PostgresCluster cluster;
  std::mutex mutex;
  std::string notice = "none yet";
};

struct StationFixture {
  const char* name;
  const char* database;
  const char* journal;  // null: the version kept none
  std::size_t units;    // in the record
  std::size_t sent;     // of them, forwarded by that version already
  std::size_t journaled;
  friend void PrintTo(const StationFixture& c, std::ostream* os) { *os << c.name; }
};

class StationVersionTest : public LineTest, public ::testing::WithParamInterface<StationFixture> {
 protected:
  QTemporaryDir folder;
  QString database = folder.filePath("record.sqlite");
  QString journal = folder.filePath("journal");
};

// The companion reads the record as it is and changes nothing; today's writer brings it up to
// date in place, replays the journal, and adds today's units; the forwarder sends each unit that
// was not sent, once.
TEST_P(StationVersionTest, EveryUnitIsKeptAndForwardedOnce) {
  ASSERT_TRUE(QFile::copy(Fixture(GetParam().database), database));
  ASSERT_TRUE(QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner));
  ASSERT_TRUE(QDir().mkpath(journal));
  if (GetParam().journal != nullptr) {
    ASSERT_TRUE(QFile::copy(Fixture(GetParam().journal), QDir(journal).filePath("units.journal")));
  }
  const Result read = Companion({"--database", database, "export"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(QString::fromStdString(read.out).count("\r\n"),
            static_cast<qsizetype>(GetParam().units + 1));
  QFile original(Fixture(GetParam().database));
  QFile copy(database);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), original.readAll()) << "the companion changes nothing";

  {
    record::RecordWriter writer({database.toStdString(), journal.toStdString()}, {}, 50ms);
    writer.Write(NumberedUnit(1));
    ASSERT_TRUE(writer.WaitUntilWritten(30s));
  }
  record::StoreError failure;
  auto store = record::StationStore::Open(database.toStdString(),
                                          record::StationStore::Mode::kRead, failure);
  ASSERT_NE(store, nullptr) << failure.message;
  std::string error;
  const std::size_t all = GetParam().units + GetParam().journaled + 1;
  EXPECT_EQ(ReportsOf(*store).Units({}, error)->size(), all) << error;
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &raw), SQLITE_OK);
  sqlite3_stmt* version = nullptr;
  sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &version, nullptr);
  ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(version, 0),
            static_cast<int>(record::StationMigrations().size()));
  sqlite3_finalize(version);
  sqlite3_close(raw);

  ASSERT_EQ(Init().status, 0);
  Grant();
  const std::size_t waiting = all - GetParam().sent;
  auto forwarder = Forward(database.toStdString());
  ASSERT_TRUE(WaitUntil([&] { return forwarder->Sent() == static_cast<long>(waiting); }, 30000))
      << Notice();
  forwarder.reset();
  const std::vector<record::UnitRecord> arrived = LineUnits();
  EXPECT_EQ(arrived.size(), waiting);
  EXPECT_EQ(IdsOf(arrived).size(), waiting) << "each once";
}

INSTANTIATE_TEST_SUITE_P(
    Versions, StationVersionTest,
    ::testing::Values(StationFixture{"First", "station-version-1.sqlite", nullptr, 3, 0, 0},
                      StationFixture{"Second", "station-version-2.sqlite",
                                     "units-version-2.journal", 5, 2, 2}),
    [](const ::testing::TestParamInfo<StationFixture>& info) { return info.param.name; });

// The line's units table of the first version (from that version's init, with its units): a station
// of today's version keeps its units and asks for init; init brings the table up to date, keeping
// its units, and the station's units then go in.
TEST_F(LineTest, InitBringsAnEarlierLinesTableUpToDate) {
  ASSERT_TRUE(cluster.PsqlFile(Fixture("line-version-1.sql")));
  // That version's grants; the station's role stands for its station once the line is up to date.
  ASSERT_TRUE(cluster.Psql("GRANT INSERT ON units TO station; GRANT SELECT ON units TO reader"));
  QTemporaryDir folder;
  const std::string database = folder.filePath("record.sqlite").toStdString();
  {
    record::StoreError failure;
    auto store =
        record::StationStore::Open(database, record::StationStore::Mode::kWrite, failure);
    ASSERT_TRUE(store && store->Insert(NumberedUnit(1), failure)) << failure.message;
  }
  {
    auto forwarder = Forward(database);
    ASSERT_TRUE(WaitUntil([&] { return Notice() != "none yet"; }, 30000));
    EXPECT_EQ(Notice(), "line: database needs init");
    EXPECT_EQ(forwarder->Sent(), 0);
  }
  EXPECT_EQ(LineUnits().size(), 5u);

  const Result init = Init();
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_NE(init.out.find("went from version 1 to version " +
                          std::to_string(line::LineMigrations().size())),
            std::string::npos)
      << init.out;
  EXPECT_NE(Init().out.find("nothing to do"), std::string::npos) << "init again changes nothing";
  Grant();
  auto forwarder = Forward(database);
  ASSERT_TRUE(WaitUntil([&] { return forwarder->Sent() == 1; }, 30000)) << Notice();
  EXPECT_EQ(LineUnits().size(), 6u);
  const Result summary =
      Companion({"--line", QString::fromStdString(cluster.conninfo("reader")), "summary"});
  EXPECT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.out.find("2026-12-16      6"), std::string::npos) << summary.out;

  // The time each unit took is the line's, worked out by init for the units it held and as each
  // came since, and again as its times are changed by hand; none for times that are no times.
  PostgresSession superuser(cluster.conninfo());
  constexpr char kWorkedOut[] =
      "SELECT count(*) FILTER (WHERE seconds_taken = extract(epoch FROM (ended_utc::timestamptz "
      "- started_utc::timestamptz))) || '/' || count(*) FROM units";
  EXPECT_EQ(superuser.Value(kWorkedOut), "6/6");
  ASSERT_TRUE(superuser.Run(
      "UPDATE units SET ended_utc = to_char(started_utc::timestamptz AT TIME ZONE 'UTC' + "
      "interval '61.25 seconds', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') WHERE id IN (SELECT "
      "min(id) FROM units)"));
  EXPECT_EQ(superuser.Value(kWorkedOut), "6/6");
  EXPECT_EQ(superuser.Value("SELECT seconds_taken FROM units WHERE id IN (SELECT min(id) FROM "
                            "units)"),
            "61.250000");
}

// Makes the line's tables as the versions up to `version` made them.
void MakeLineOfVersion(PostgresCluster& cluster, int version) {
  for (int made = 1; made <= version; ++made) {
    ASSERT_TRUE(cluster.Psql(
        QString::fromStdString(line::LineMigration(made, "public") +
                               (made >= 2 ? ";" + line::SetLineVersionSql(made) : std::string()))))
        << made;
  }
}

// The owner's command init printed for `role`, as the companion's arguments (its
// "qrmx770_record --line CONNINFO" left out): empty when it printed none.
QStringList CommandFor(const std::string& told, const std::string& role) {
  const std::string start = "  " + role + ": qrmx770_record --line ";
  const std::size_t at = told.find(start);
  if (at == std::string::npos) {
    return {};
  }
  const std::size_t quote = told.find('\'', told.find('\'', at + start.size()) + 1);
  const std::string words = told.substr(quote + 2, told.find('\n', at) - quote - 2);
  return QString::fromStdString(words).split(' ');
}

// A line of the third version with the roles each earlier version's init told of: a station of
// that version (INSERT, the state function, mapped), a role of the version before (INSERT only)
// and a reader of the units only. Init brings it up to date, sets the line's time zone and says
// so, names the role that stands for no station, the station's role whose sessions have no
// station's bounds and the reader that cannot read the states, with the owner's command that
// mends each. The station of the third version goes on writing as
// it did; today's tool under the role of the second waits, saying why, until the owner runs the
// commands init printed, and then its units and state go; the reader reads the states.
TEST_F(LineTest, UpgradeFromTheThirdVersionStrandsNoStation) {
  MakeLineOfVersion(cluster, 3);
  ASSERT_TRUE(cluster.Psql(
      "CREATE ROLE older LOGIN; GRANT INSERT ON units TO station, older; "
      "GRANT EXECUTE ON FUNCTION record_station_state TO station; "
      "INSERT INTO station_roles VALUES ('station', 'bench-7'); GRANT SELECT ON units TO reader; "
      "INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, mac, "
      "sn, verdict, ended_by, errors, elapsed_seconds, transcript) VALUES ('before', "
      "'bench-8/COM3', '2026-12-15T08:00:00.000Z', '2026-12-15T16:00:00.000+08:00', "
      "'2026-12-15T08:00:21.000Z', '2026-12-15T16:00:21.000+08:00', '', '', 'PASS', 'verdict', "
      "'', 21, '')"));
  const Result init = Init();
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_NE(init.out.find("went from version 3 to version " +
                          std::to_string(line::LineMigrations().size())),
            std::string::npos)
      << init.out;
  const std::string zone =
      PostgresSession(cluster.conninfo()).Value("SELECT current_setting('TimeZone')");
  EXPECT_NE(init.out.find("The line's time zone is now " + zone + ", the server's"),
            std::string::npos)
      << init.out;
  const QStringList station = CommandFor(init.out, "station");
  EXPECT_EQ(station, (QStringList{"add-station", "bench-7", "--role", "station"}))
      << "the third version's station, its sessions unbounded\n"
      << init.out;
  QStringList older = CommandFor(init.out, "older");
  EXPECT_EQ(older, (QStringList{"add-station", "STATION", "--role", "older"})) << init.out;
  const QStringList reader = CommandFor(init.out, "reader");
  EXPECT_EQ(reader, (QStringList{"add-reader", "reader"})) << init.out;
  EXPECT_NE(init.out.find("Stations in the units that no role stands for: bench-8\n"),
            std::string::npos)
      << init.out;
  EXPECT_NE(Init().out.find("The line's time zone is " + zone + "."), std::string::npos);

  PostgresSession third(cluster.conninfo("station"));
  EXPECT_TRUE(third.Run(
      "SELECT record_station_state('bench-7', '3', 'waiting', 0, '', '', NULL, '2026-12-16', 0, "
      "0, 0, '', '')"))
      << "the third version's station writes its state as before";

  QTemporaryDir folder;
  const std::string database = folder.filePath("record.sqlite").toStdString();
  {
    record::StoreError failure;
    auto store = record::StationStore::Open(database, record::StationStore::Mode::kWrite, failure);
    record::UnitRecord unit = NumberedUnit(1);
    unit.station = "bench-8/COM3";
    ASSERT_TRUE(store && store->Insert(unit, failure)) << failure.message;
  }
  auto forwarder = Forward(database, "older");
  forwarder->UpdateState({.station = "bench-8", .activity = line::Activity::kWaiting});
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Notice() == "line: role stands for no station  |  line: no right to send state";
      },
      30000))
      << Notice();
  EXPECT_EQ(forwarder->Sent(), 0);
  older.replace(older.indexOf("STATION"), "bench-8");
  for (const QStringList& command : {older, reader, station}) {
    const Result mended =
        Companion(QStringList{"--line", QString::fromStdString(cluster.conninfo())} + command);
    ASSERT_EQ(mended.status, 0) << mended.err << mended.out;
  }
  ASSERT_TRUE(WaitUntil([&] { return forwarder->Sent() == 1; }, 30000)) << Notice();
  EXPECT_TRUE(WaitUntil(
      [&] {
        return PostgresSession(cluster.conninfo("reader"))
                   .Value(
                       "SELECT string_agg(station || ' ' || state, ', ' ORDER BY station) "
                       "FROM station_states") == "bench-7 waiting, bench-8 waiting";
      },
      30000))
      << Notice();
  EXPECT_TRUE(WaitUntil([&] { return Notice().empty(); }, 30000)) << Notice();
  const Result again = Init();
  EXPECT_NE(again.out.find("Every role has the rights this version needs."), std::string::npos)
      << again.out;
}

// The version before the last one that changes the units table (8: its trigger and indexes).
constexpr int kBeforeTheUnitsChanged = 7;

// A station whose units in a transaction hold the units table (which the next version changes):
// init waits a few seconds at most, names who holds it and fails, so that the stations do not
// wait behind it; run again once the units are in, it goes through.
TEST_F(LineTest, InitThatMeetsALockSaysWhoHoldsItAndGivesUp) {
  MakeLineOfVersion(cluster, kBeforeTheUnitsChanged);
  ASSERT_TRUE(cluster.Psql(StationGrants("station", "bench-7")));
  PostgresSession station(cluster.conninfo("station") + " application_name=bench-7");
  ASSERT_TRUE(station.Run(
      "BEGIN; INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, "
      "mac, sn, identity_command, verdict, ended_by, errors, elapsed_seconds, transcript) VALUES "
      "('u', 'bench-7/COM3', '2026-12-16T01:00:00.000Z', '2026-12-16T09:00:00.000+08:00', "
      "'2026-12-16T01:00:30.000Z', '2026-12-16T09:00:30.000+08:00', '00:1A:2B:3C:4D:07', 'SN', "
      "NULL, 'PASS', 'verdict', '', 30, '\\x72')"));
  const Result init = Init();
  EXPECT_EQ(init.status, 1);
  EXPECT_NE(init.err.find("lock timeout"), std::string::npos) << init.err;
  EXPECT_NE(init.err.find("role station (application \"bench-7\""), std::string::npos) << init.err;
  ASSERT_TRUE(station.Run("COMMIT"));
  const Result again = Init();
  EXPECT_EQ(again.status, 0) << again.err;
}

// A line upgraded by a newer tool: init of this tool changes nothing and says so, failing.
TEST_F(LineTest, InitOfAnOlderToolLeavesANewerLineAlone) {
  ASSERT_EQ(Init().status, 0);
  ASSERT_TRUE(cluster.Psql(QString::fromStdString(
      line::SetLineVersionSql(static_cast<int>(line::LineMigrations().size()) + 1))));
  const Result init = Init();
  EXPECT_EQ(init.status, 1);
  EXPECT_NE(init.err.find("newer than this tool's"), std::string::npos) << init.err;
  EXPECT_EQ(init.out, "");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
