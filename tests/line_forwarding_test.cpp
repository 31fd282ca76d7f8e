// Forwarding a station's units to the line's database on a real PostgreSQL server:
// with the rights a station and a reader need and no more, through an outage, and against a
// server that never answers or a table someone else has locked.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <mutex>
#include <set>

#include "line/forwarder.h"
#include "line/line_store.h"
#include "record/station_store.h"
#include "tests/support/certificate_authority.h"
#include "tests/support/companion_process.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/postgres_session.h"
#include "tests/support/record_samples.h"
#include "tests/support/reports_of.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

// The forwarder retries on its own clock, doubling its wait: these tests give it 30 s.
bool WaitFor(const std::function<bool()>& condition) {
  return WaitUntil(condition, 30000);
}

record::UnitRecord Numbered(int n) {
  record::UnitRecord unit = NumberedUnit(n);
  unit.verdict = n % 5 == 0 ? "FAIL" : "PASS";
  unit.errors = n % 5 == 0 ? "run firmware_upd未完成\ndone=0\n" : "";
  unit.transcript =
      "U-Boot\r\n" + std::string(static_cast<std::size_t>(500 + n), '#') + std::string("\0\xFF", 2);
  return unit;
}

// A TCP socket bound to a free port of the loopback, and that port.
int LoopbackSocket(int& port) {
  const int bound = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return bound;
}

// A session of its own on the server, for what the tests do beside the tool.
class Session {
 public:
  explicit Session(const std::string& conninfo) : connection_(PQconnectdb(conninfo.c_str())) {}
  ~Session() { PQfinish(connection_); }
  bool Run(const std::string& sql) {
    PGresult* result = PQexec(connection_, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ok;
  }

 private:
  PGconn* connection_;
};

class LineForwardingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster.initialised()) << "initdb failed";
    ASSERT_TRUE(cluster.Start());
    ASSERT_TRUE(
        Session(cluster.conninfo()).Run("CREATE ROLE station LOGIN; CREATE ROLE reader LOGIN"));
  }

  // The table made by its owner, with the grants the README shows.
  void MakeTable() {
    const QString owner = QString::fromStdString(cluster.conninfo());
    const Result init = Companion({"--line", owner, "init"});
    ASSERT_EQ(init.status, 0) << init.err;
    ASSERT_TRUE(
        Session(cluster.conninfo())
            .Run((StationGrants("station", "bench-7") + ReaderGrants("reader")).toStdString()));
  }

  void Record(int from, int to) {
    record::StoreError error;
    auto store = record::StationStore::Open(station, record::StationStore::Mode::kWrite, error);
    ASSERT_NE(store, nullptr) << error.message;
    for (int n = from; n <= to; ++n) {
      ASSERT_TRUE(store->Insert(Numbered(n), error)) << error.message;
    }
  }

  std::unique_ptr<line::Forwarder> Forward(const std::string& conninfo) {
    return std::make_unique<line::Forwarder>(
        station, conninfo,
        [this](const record::Trouble& trouble) {
          std::lock_guard lock(mutex);
          notices.push_back(trouble.notice);
        },
        100ms, 400ms);
  }

  std::string LastNotice() {
    std::lock_guard lock(mutex);
    return notices.empty() ? "none yet" : notices.back();
  }

  std::vector<record::UnitRecord> LineUnits() {
    std::string error;
    auto store = line::LineStore::Connect(cluster.conninfo("reader"), {}, error);
    EXPECT_NE(store, nullptr) << error;
    return store ? ReportsOf(*store).Units({}, error).value_or(std::vector<record::UnitRecord>{})
                 : std::vector<record::UnitRecord>{};
  }

  int Unsent() {
    record::StoreError error;
    auto store = record::StationStore::Open(station, record::StationStore::Mode::kRead, error);
    std::string message;
    return store ? static_cast<int>(store->Unforwarded(100000, SIZE_MAX, message)->size()) : -1;
  }

  PostgresCluster cluster;
  QTemporaryDir folder;
  std::string station = folder.filePath("record.sqlite").toStdString();
  std::mutex mutex;
  std::vector<std::string> notices;
};

TEST_F(LineForwardingTest, EveryUnitArrivesOnceThroughAnOutage) {
  MakeTable();
  Record(1, 30);
  auto forwarder = Forward(cluster.conninfo("station"));
  ASSERT_TRUE(WaitFor([&] { return forwarder->Sent() == 30; })) << LastNotice();

  ASSERT_TRUE(cluster.Stop());
  Record(31, 60);  // the station goes on recording meanwhile
  forwarder->Poke();
  ASSERT_TRUE(WaitFor([&] { return LastNotice().starts_with("line: "); }));
  EXPECT_EQ(forwarder->Sent(), 30);

  ASSERT_TRUE(cluster.Start());
  ASSERT_TRUE(WaitFor([&] { return forwarder->Sent() == 60; })) << forwarder->Sent();
  EXPECT_EQ(LastNotice(), "") << "the trouble is gone once the backlog is sent";
  const std::vector<record::UnitRecord> arrived = LineUnits();
  ASSERT_EQ(arrived.size(), 60u);
  std::set<std::string> ids;
  for (const record::UnitRecord& unit : arrived) {
    ids.insert(unit.id);
  }
  EXPECT_EQ(ids.size(), 60u);
  std::string error;
  auto one = ReportsOf(*line::LineStore::Connect(cluster.conninfo("reader"), {}, error))
                 .Unit(Numbered(42).id, error);
  ASSERT_TRUE(one.has_value()) << error;
  EXPECT_EQ(one->transcript, Numbered(42).transcript);
  EXPECT_EQ(one->identity_command, Numbered(42).identity_command);
  EXPECT_EQ(one->errors, Numbered(42).errors);
}

// A crash between the line's database taking units and the station marking them sends them
// again: they still arrive once.
TEST_F(LineForwardingTest, UnitsSentAgainArriveOnce) {
  MakeTable();
  Record(1, 10);
  {
    auto forwarder = Forward(cluster.conninfo("station"));
    ASSERT_TRUE(WaitFor([&] { return forwarder->Sent() == 10; })) << LastNotice();
  }
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(station.c_str(), &database), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(database, "UPDATE units SET forwarded = 0", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(database);
  auto again = Forward(cluster.conninfo("station"));
  ASSERT_TRUE(WaitFor([&] { return again->Sent() == 10; }));
  EXPECT_EQ(LineUnits().size(), 10u);
}

// A unit the table refuses takes its whole batch back with it, and the connection stays fit for
// the next batch.
TEST_F(LineForwardingTest, RefusedUnitTakesItsBatchBackAndTheNextBatchGoesIn) {
  MakeTable();
  std::string error;
  auto store = line::LineStore::Connect(cluster.conninfo("station"), {.read_only = false}, error);
  ASSERT_NE(store, nullptr) << error;
  record::UnitRecord refused = Numbered(2);
  refused.verdict = "MAYBE";
  EXPECT_EQ(store->Send({Numbered(1), refused}, error), line::LineStore::Delivery::kRefused);
  EXPECT_NE(error.find("verdict"), std::string::npos) << error;
  EXPECT_TRUE(LineUnits().empty());
  ASSERT_EQ(store->Send({Numbered(1), Numbered(2)}, error), line::LineStore::Delivery::kTaken)
      << error;
  EXPECT_EQ(LineUnits().size(), 2u);
}

TEST_F(LineForwardingTest, CompanionReportsTheWholeLineFromItsDatabase) {
  MakeTable();
  Record(1, 12);
  {
    auto forwarder = Forward(cluster.conninfo("station"));
    ASSERT_TRUE(WaitFor([&] { return forwarder->Sent() == 12; }));
  }
  const QString reader = QString::fromStdString(cluster.conninfo("reader"));
  for (const char* command : {"summary", "duplicates", "export"}) {
    const Result whole_line = Companion({"--line", reader, command});
    EXPECT_EQ(whole_line.status, 0) << whole_line.err;
    EXPECT_EQ(whole_line.out,
              Companion({"--database", QString::fromStdString(station), command}).out)
        << command;
  }
  EXPECT_EQ(Companion({"--line", reader, "transcript", "unit-7"}).out, Numbered(7).transcript);
  // The option's former name still reads the line, for the scripts that say it.
  const Result former = Companion({"--central", reader, "summary"});
  EXPECT_EQ(former.status, 0) << former.err;
  EXPECT_EQ(former.out, Companion({"--line", reader, "summary"}).out);
}

// Without the table a station says how to make it; a station may add units and nothing else,
// a reader may read them and nothing else.
TEST_F(LineForwardingTest, StationNeedsOnlyInsertAndTheReaderOnlySelect) {
  Record(1, 3);
  {
    auto forwarder = Forward(cluster.conninfo("station"));
    ASSERT_TRUE(WaitFor([&] { return LastNotice() != "none yet"; }));
    EXPECT_EQ(LastNotice(), "line: no table of units");
  }
  const Result not_owner =
      Companion({"--line", QString::fromStdString(cluster.conninfo("station")), "init"});
  EXPECT_EQ(not_owner.status, 1);
  EXPECT_NE(not_owner.err.find("permission denied"), std::string::npos) << not_owner.err;
  MakeTable();
  {
    auto forwarder = Forward(cluster.conninfo("station"));
    ASSERT_TRUE(WaitFor([&] { return forwarder->Sent() == 3; })) << LastNotice();
  }
  EXPECT_EQ(LineUnits().size(), 3u);
  std::string error;
  auto as_station = line::LineStore::Connect(cluster.conninfo("station"), {}, error);
  ASSERT_NE(as_station, nullptr) << error;
  EXPECT_FALSE(ReportsOf(*as_station).Units({}, error).has_value());
  EXPECT_NE(error.find("permission denied for table units"), std::string::npos) << error;
  auto as_reader =
      line::LineStore::Connect(cluster.conninfo("reader"), {.read_only = false}, error);
  ASSERT_NE(as_reader, nullptr) << error;
  EXPECT_EQ(as_reader->Send({Numbered(9)}, error), line::LineStore::Delivery::kFailed);
  EXPECT_NE(error.find("permission denied for table units"), std::string::npos) << error;
  const Result read = Companion(
      {"--line", QString::fromStdString(cluster.conninfo("reader")), "find", kMac.c_str()});
  EXPECT_EQ(read.status, 0) << read.err;
}

// A server that takes the connection and then says nothing (a plain socket that listens and
// never answers) holds up neither the close nor the companion for long.
TEST_F(LineForwardingTest, ServerThatNeverAnswersHoldsNothingUp) {
  int port = 0;
  const int silent = LoopbackSocket(port);
  ASSERT_EQ(listen(silent, 8), 0);
  const std::string conninfo =
      "host=127.0.0.1 port=" + std::to_string(port) + " user=station dbname=x";

  std::string error;
  EXPECT_EQ(line::LineStore::Connect(conninfo, {.connect_limit = 300ms}, error), nullptr);
  EXPECT_EQ(error, "cannot connect: no answer from the server in time");

  Record(1, 3);
  auto forwarder = Forward(conninfo);
  QThread::msleep(500);  // it is waiting for the server by now
  QElapsedTimer closing;
  closing.start();
  forwarder.reset();
  EXPECT_LT(closing.elapsed(), 5000) << "the close waits for the forwarder only briefly";
  EXPECT_EQ(Unsent(), 3);

  QElapsedTimer reading;
  reading.start();
  const Result companion = Companion({"--line", QString::fromStdString(conninfo), "summary"});
  EXPECT_EQ(companion.status, 1);
  EXPECT_NE(companion.err.find("no answer from the server in time"), std::string::npos)
      << companion.err;
  EXPECT_LT(reading.elapsed(), 20000);
  close(silent);
}

// Someone holds the table locked: a statement gives up at its limit, and the close drops the
// statement in flight; the units stay unsent and go next time.
TEST_F(LineForwardingTest, LockedTableHoldsNothingUp) {
  MakeTable();
  Session locker(cluster.conninfo());
  ASSERT_TRUE(locker.Run("BEGIN; LOCK TABLE units IN ACCESS EXCLUSIVE MODE"));
  std::string error;
  auto limited = line::LineStore::Connect(cluster.conninfo("station"),
                                          {.read_only = false, .statement_limit = 300ms}, error);
  ASSERT_NE(limited, nullptr) << error;
  EXPECT_EQ(limited->Send({Numbered(1)}, error), line::LineStore::Delivery::kFailed);
  EXPECT_EQ(error, "ERROR:  canceling statement due to statement timeout\n");

  Record(1, 3);
  auto forwarder = Forward(cluster.conninfo("station"));
  QThread::msleep(1000);  // its insert waits for the lock by now
  QElapsedTimer closing;
  closing.start();
  forwarder.reset();
  EXPECT_LT(closing.elapsed(), 5000);
  EXPECT_EQ(Unsent(), 3);
  ASSERT_TRUE(locker.Run("COMMIT"));
  auto later = Forward(cluster.conninfo("station"));
  ASSERT_TRUE(WaitFor([&] { return later->Sent() == 3; })) << LastNotice();
}

// The companion's limit is on the server's silence, not on its whole answer: a long export whose
// rows keep coming is read to its end, a report the server thinks over in silence for longer
// than the limit is given up.
TEST_F(LineForwardingTest, LimitIsOnSilenceNotOnTheWholeAnswer) {
  MakeTable();
  std::vector<record::UnitRecord> units;
  for (int n = 1; n <= 300; ++n) {
    units.push_back(Numbered(n));
  }
  std::string error;
  auto owner = line::LineStore::Connect(cluster.conninfo(), {.read_only = false}, error);
  ASSERT_NE(owner, nullptr) << error;
  ASSERT_EQ(owner->Send(units, error), line::LineStore::Delivery::kTaken) << error;
  // The reader sees the units through a view that takes 10 ms a unit, in the order of an index.
  ASSERT_TRUE(Session(cluster.conninfo()).Run(R"sql(
    CREATE INDEX units_in_order ON units (started_utc, id);
    CREATE FUNCTION slowly() RETURNS boolean LANGUAGE plpgsql VOLATILE
      AS 'BEGIN PERFORM pg_sleep(0.01); RETURN true; END';
    CREATE SCHEMA slow;
    CREATE VIEW slow.units AS SELECT * FROM public.units WHERE slowly();
    GRANT USAGE ON SCHEMA slow TO reader;
    GRANT SELECT ON slow.units TO reader;
    ALTER ROLE reader SET search_path = slow, public;
    ALTER ROLE reader SET enable_sort = off)sql"));
  auto reader = line::LineStore::Connect(
      cluster.conninfo("reader"), {.read_only = true, .statement_limit = {}, .silence_limit = 1s},
      error);
  ASSERT_NE(reader, nullptr) << error;
  QElapsedTimer exporting;
  exporting.start();
  std::size_t exported = 0;
  EXPECT_TRUE(ReportsOf(*reader).EachUnit(
      {}, [&](const record::UnitRecord&) { ++exported; }, error))
      << error;
  EXPECT_EQ(exported, units.size());
  EXPECT_GT(exporting.elapsed(), 2000) << "the answer took longer than the limit";
  EXPECT_FALSE(ReportsOf(*reader).Summary({}, false, error).has_value());
  EXPECT_EQ(error, "no answer from the server in time");
}

struct RefusalCase {
  const char* name;
  const char* database_encoding;
  const char* line_sql;  // what the line's engineers did to the table
  void (*make_refused)(record::UnitRecord& unit);
  std::string reason;  // how the server's reason begins
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class RefusalTest : public LineForwardingTest, public ::testing::WithParamInterface<RefusalCase> {};

// One unit the line's database refuses for what it holds is set aside at the station with the
// server's reason, and every other unit, before and after it, goes on.
TEST_P(RefusalTest, RefusedUnitIsSetAsideAndTheRestGoOn) {
  std::string database = "postgres";
  if (std::string(GetParam().database_encoding) != "UTF8") {
    database = "line";
    ASSERT_TRUE(Session(cluster.conninfo())
                    .Run(std::string("CREATE DATABASE line TEMPLATE template0 ENCODING '") +
                         GetParam().database_encoding + "' LC_COLLATE 'C' LC_CTYPE 'C'"));
  }
  const std::string owner = cluster.conninfo() + " dbname=" + database;
  ASSERT_EQ(Companion({"--line", QString::fromStdString(owner), "init"}).status, 0);
  ASSERT_TRUE(Session(owner).Run(
      (StationGrants("station", "bench-7") + ReaderGrants("reader")).toStdString() +
      GetParam().line_sql));
  {
    record::StoreError error;
    auto store = record::StationStore::Open(station, record::StationStore::Mode::kWrite, error);
    ASSERT_NE(store, nullptr) << error.message;
    for (int n = 1; n <= 250; ++n) {  // the refused unit in the first batch, others in a second
      record::UnitRecord unit = Numbered(n);
      unit.errors = unit.verdict == "FAIL" ? "uboot failed\n" : "";
      if (n == 3) {
        GetParam().make_refused(unit);
      }
      ASSERT_TRUE(store->Insert(unit, error)) << error.message;
    }
  }
  auto forwarder = Forward(cluster.conninfo("station") + " dbname=" + database);
  ASSERT_TRUE(WaitFor([&] { return forwarder->Sent() == 249; })) << LastNotice();
  ASSERT_TRUE(WaitFor([&] { return LastNotice() == "line: 1 unit refused"; })) << LastNotice();
  forwarder.reset();
  EXPECT_EQ(Unsent(), 0);
  std::string error;
  auto store =
      line::LineStore::Connect(cluster.conninfo("reader") + " dbname=" + database, {}, error);
  ASSERT_NE(store, nullptr) << error;
  EXPECT_EQ(ReportsOf(*store).Units({}, error)->size(), 249u) << error;
  EXPECT_FALSE(ReportsOf(*store).Unit(Numbered(3).id, error).has_value());

  const Result listed = Companion({"--database", QString::fromStdString(station), "refused"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(Numbered(3).id + "\n    refused "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(": " + GetParam().reason), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find(Numbered(4).id), std::string::npos) << listed.out;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RefusalTest,
    ::testing::Values(
        RefusalCase{"StationNameNotUtf8", "UTF8", "",
                    [](record::UnitRecord& unit) { unit.station = "bench\xFF-7/COM3"; },
                    "invalid byte sequence for encoding \"UTF8\": 0xff"},
        RefusalCase{"TextTheServersEncodingCannotHold", "LATIN1", "",
                    [](record::UnitRecord& unit) { unit.errors = "升级uboot失败\n"; },
                    "character with byte sequence"},
        RefusalCase{"ValueAConstraintForbids", "UTF8",
                    "ALTER TABLE units ADD CONSTRAINT armed CHECK (sn <> '')",
                    [](record::UnitRecord& unit) { unit.sn = ""; },
                    "new row for relation \"units\" violates check constraint \"armed\""},
        // Units of the days before the PC was named, or given another name.
        RefusalCase{"RecordedUnderAnotherStationsName", "UTF8", "",
                    [](record::UnitRecord& unit) { unit.station = "vm/COM12"; },
                    "recorded as \"vm/COM12\", a station role \"station\" does not stand for "
                    "(it stands for bench-7)"},
        RefusalCase{"EndThatIsNoTime", "UTF8", "",
                    [](record::UnitRecord& unit) { unit.ended_utc = "2026-02-30T08:00:00.000Z"; },
                    "new row for relation \"units\" violates check constraint \"units_readable\""},
        RefusalCase{"SnLongerThanAnyLabel", "UTF8", "",
                    [](record::UnitRecord& unit) { unit.sn = std::string(5000, '7'); },
                    "new row for relation \"units\" violates check constraint \"units_readable\""}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A resolver that never answers holds up neither the close nor the companion: the look-up of
// the server's name is left to end on its own.
TEST_F(LineForwardingTest, HostNameThatIsNeverLookedUpHoldsNothingUp) {
  const QString conninfo = "host=db.line2.example user=station dbname=line";
  Record(1, 3);
  QProcess closing;
  closing.start(QRMX_SILENT_RESOLVER_PATH,
                {QRMX_FORWARDER_CHILD_PATH, QString::fromStdString(station), conninfo});
  ASSERT_TRUE(closing.waitForFinished(30000)) << "the program did not end";
  ASSERT_EQ(closing.exitCode(), 0) << closing.readAllStandardError().toStdString();
  const QString said = QString::fromUtf8(closing.readAllStandardOutput());
  static const QRegularExpression closed("^closed in (\\d+) ms\n$");
  const QRegularExpressionMatch match = closed.match(said);
  ASSERT_TRUE(match.hasMatch()) << said.toStdString();
  EXPECT_LT(match.captured(1).toInt(), 2000) << "the close waited on the look-up";
  EXPECT_EQ(Unsent(), 3);

  QElapsedTimer reading;
  reading.start();
  QProcess companion;
  companion.start(QRMX_SILENT_RESOLVER_PATH, {QRMX_RECORD_PATH, "--line", conninfo, "summary"});
  ASSERT_TRUE(companion.waitForFinished(60000));
  EXPECT_EQ(companion.exitCode(), 1);
  EXPECT_NE(companion.readAllStandardError().indexOf("no answer from the server in time"), -1);
  EXPECT_LT(reading.elapsed(), 13000) << "the companion's connect limit is 10 s";
}

// Units a PC recorded before it was named (under its computer's name) are set aside, and end
// somewhere: one let in at the station, the rest by the line's owner, under the station's name;
// a later one dismissed by the owner. The notice then says no more of them, the line's owner
// hears what became of each order, and refused says what became of each unit.
TEST_F(LineForwardingTest, UnitsSetAsideAreLetInOrDismissed) {
  MakeTable();
  const QString owner = QString::fromStdString(cluster.conninfo());
  const auto recorded_as = [&](int n, const std::string& name) {
    record::StoreError error;
    auto store = record::StationStore::Open(station, record::StationStore::Mode::kWrite, error);
    record::UnitRecord unit = Numbered(n);
    unit.station = name;
    ASSERT_TRUE(store->Insert(unit, error)) << error.message;
  };
  for (int n = 1; n <= 3; ++n) {
    recorded_as(n, "vm/COM12");
  }
  recorded_as(4, "bench-7/COM3");
  auto forwarder = Forward(cluster.conninfo("station"));
  ASSERT_TRUE(WaitFor([&] { return LastNotice() == "line: 3 units refused"; })) << LastNotice();
  EXPECT_EQ(forwarder->Sent(), 1);

  const Result one = Companion({"--database", QString::fromStdString(station), "let-in",
                                QString::fromStdString(Numbered(1).id), "--station", "bench-7"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out.substr(0, one.out.find('\n')),
            "1 unit let in, to go to the line again as bench-7.");
  forwarder->Poke();
  ASSERT_TRUE(WaitFor([&] { return forwarder->Sent() == 2; })) << LastNotice();
  ASSERT_TRUE(WaitFor([&] { return LastNotice() == "line: 2 units refused"; })) << LastNotice();

  const Result ordered = Companion({"--line", owner, "let-in", "bench-7"});
  EXPECT_EQ(ordered.status, 0) << ordered.err;
  forwarder->Poke();
  ASSERT_TRUE(WaitFor([&] { return forwarder->Sent() == 4; })) << LastNotice();
  ASSERT_TRUE(WaitFor([&] { return LastNotice().empty(); })) << LastNotice();
  EXPECT_EQ(PostgresSession(cluster.conninfo())
                .Value("SELECT string_agg(outcome, ',') FROM station_orders WHERE done_at IS NOT "
                       "NULL"),
            "2 units let in as bench-7");
  EXPECT_EQ(PostgresSession(cluster.conninfo())
                .Value("SELECT string_agg(DISTINCT station, ',') FROM units"),
            "bench-7/COM12,bench-7/COM3");

  recorded_as(5, "vm/COM12");
  forwarder->Poke();
  ASSERT_TRUE(WaitFor([&] { return LastNotice() == "line: 1 unit refused"; })) << LastNotice();
  EXPECT_EQ(Companion({"--line", owner, "dismiss", "bench-7"}).status, 0);
  forwarder->Poke();
  ASSERT_TRUE(WaitFor([&] { return LastNotice().empty(); })) << LastNotice();
  EXPECT_EQ(forwarder->Sent(), 4);

  const Result listed = Companion({"--database", QString::fromStdString(station), "refused"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  for (int n : {1, 2, 3}) {
    EXPECT_NE(listed.out.find(Numbered(n).id + "\n    refused "), std::string::npos) << listed.out;
  }
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 12) << listed.out;
  EXPECT_NE(listed.out.find(", recorded as vm/COM12\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("    dismissed "), std::string::npos) << listed.out;
  const Result none = Companion({"--database", QString::fromStdString(station), "let-in",
                                 QString::fromStdString(Numbered(5).id), "--station", "bench-7"});
  EXPECT_EQ(none.status, 1) << "a dismissed unit is set aside no more";
  EXPECT_NE(none.err.find("is set aside"), std::string::npos) << none.err;
}

// A station the line's owner renamed while its tool runs: the tool learns the name from the line,
// sends what it records under its former name as the new one, writes its state under it (with
// no refusal between, which would call the engineer), and says so in its notice; what the line
// had under the former name stays so.
TEST_F(LineForwardingTest, RenamedStationSendsUnderItsNewName) {
  MakeTable();
  Record(1, 1);
  auto forwarder = Forward(cluster.conninfo("station"));
  forwarder->UpdateState({.station = "bench-7", .activity = line::Activity::kWaiting});
  ASSERT_TRUE(WaitFor([&] { return forwarder->Sent() == 1; })) << LastNotice();
  PostgresSession line(cluster.conninfo());
  ASSERT_TRUE(
      WaitFor([&] { return line.Value("SELECT station FROM station_states") == "bench-7"; }));
  const Result renamed = Companion({"--line", QString::fromStdString(cluster.conninfo()),
                                    "rename-station", "bench-7", "bench-8"});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  Record(2, 2);
  forwarder->Poke();
  forwarder->UpdateState({.station = "bench-7", .activity = line::Activity::kArmed});
  ASSERT_TRUE(WaitFor([&] { return forwarder->Sent() == 2; })) << LastNotice();
  ASSERT_TRUE(WaitFor([&] { return LastNotice() == "line: now named bench-8"; })) << LastNotice();
  EXPECT_EQ(line.Value("SELECT string_agg(id || ' ' || station, ',' ORDER BY id) FROM units"),
            Numbered(1).id + " bench-7/COM3," + Numbered(2).id + " bench-8/COM3");
  EXPECT_TRUE(WaitFor([&] {
    return line.Value("SELECT string_agg(station || ' ' || state, ',') FROM station_states") ==
           "bench-8 armed";
  }));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(std::none_of(notices.begin(), notices.end(), [](const std::string& notice) {
    return notice.find("not this station's role") != std::string::npos;
  })) << "the rename is no refusal";
}

// A free TCP port on the loopback, for a server of the test's own.
int FreePort() {
  int port = 0;
  close(LoopbackSocket(port));
  return port;
}

// What a station should use: TLS that checks the server's certificate and host name against the
// line's own authority, and the station's own certificate for its login, no password anywhere.
// With another authority's root nothing goes, and the units stay at the station.
TEST(LineTlsTest, UnitsGoOnlyToTheServerTheLinesAuthorityVouchesFor) {
  QTemporaryDir folder;
  CertificateAuthority line("line CA"), other("another CA");
  ASSERT_TRUE(line.made() && other.made());
  const auto path = [&](const char* name) { return folder.filePath(name); };
  ASSERT_TRUE(line.Sign("localhost", true, path("server.crt"), path("server.key")));
  ASSERT_TRUE(line.Sign("station", false, path("station.crt"), path("station.key")));
  const int port = FreePort();
  PostgresCluster cluster(port);
  ASSERT_TRUE(cluster.initialised());
  ASSERT_TRUE(cluster.UseTls(path("server.crt"), path("server.key"), line.root()));
  ASSERT_TRUE(cluster.Start());
  ASSERT_TRUE(cluster.Psql("CREATE ROLE station LOGIN"));
  std::string error;
  auto owner = line::LineStore::Connect(cluster.conninfo(), {.read_only = false}, error);
  ASSERT_TRUE(owner && owner->UpgradeSchema(error)) << error;
  ASSERT_TRUE(cluster.Psql(StationGrants("station", "bench-7")));

  const std::string database = path("record.sqlite").toStdString();
  {
    record::StoreError failure;
    auto store = record::StationStore::Open(database, record::StationStore::Mode::kWrite, failure);
    for (int n = 1; n <= 3; ++n) {
      ASSERT_TRUE(store->Insert(Numbered(n), failure)) << failure.message;
    }
  }
  const std::string tls = "host=localhost port=" + std::to_string(port) +
                          " dbname=postgres user=station sslmode=verify-full sslcert=" +
                          path("station.crt").toStdString() +
                          " sslkey=" + path("station.key").toStdString() + " sslrootcert=";
  std::mutex mutex;
  std::string notice = "none yet";
  const auto forward = [&](const QString& root) {
    return std::make_unique<line::Forwarder>(
        database, tls + root.toStdString(),
        [&](const record::Trouble& trouble) {
          std::lock_guard lock(mutex);
          notice = trouble.notice;
        },
        100ms, 400ms);
  };
  const auto last_notice = [&] {
    std::lock_guard lock(mutex);
    return notice;
  };
  {
    auto untrusting = forward(other.root());
    ASSERT_TRUE(WaitFor([&] { return last_notice() != "none yet"; }));
    EXPECT_EQ(last_notice(), "line: certificate not trusted");
    EXPECT_EQ(untrusting->Sent(), 0);
  }
  EXPECT_EQ(ReportsOf(*owner).Units({}, error)->size(), 0u)
      << "nothing went to a server not vouched for";
  auto trusting = forward(line.root());
  EXPECT_TRUE(WaitFor([&] { return trusting->Sent() == 3; })) << last_notice();
  EXPECT_EQ(ReportsOf(*owner).Units({}, error)->size(), 3u) << error;
}

// A server that cannot be reached shows at once, before any unit is there to send.
TEST_F(LineForwardingTest, UnreachableServerShowsBeforeAnyUnit) {
  int port = 0;
  const int closed = LoopbackSocket(port);  // bound, not listening: refused
  auto forwarder =
      Forward("host=127.0.0.1 port=" + std::to_string(port) + " user=station dbname=x");
  ASSERT_TRUE(WaitFor([&] { return LastNotice() != "none yet"; }));
  EXPECT_EQ(LastNotice(), "line: connection refused");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(station)));
  close(closed);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
