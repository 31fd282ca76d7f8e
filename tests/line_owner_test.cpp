// The line's owner's commands on a throwaway PostgreSQL server: each changes only what is not as
// it should be (run twice, the second changes nothing), refuses with the right or step it lacks,
// and says what it did; check finds what each role lacks and names the command that mends it;
// and a station set up only by the files add-station wrote passes a unit over TLS, or with a
// password of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "line/line_schema.h"
#include "record/record_settings.h"
#include "tests/support/certificate_authority.h"
#include "tests/support/companion_process.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/postgres_session.h"
#include "tests/support/station_pipeline.h"
#include "tests/support/wait.h"

namespace {

// The line as its owner keeps it: a role that owns the line's database and may create roles.
class LineOwnerTest : public ::testing::Test {
 protected:
  explicit LineOwnerTest(int tcp_port = 0) : port(tcp_port), cluster(tcp_port) {}

  void SetUp() override {
    ASSERT_TRUE(cluster.initialised());
    Prepare();
    ASSERT_TRUE(cluster.Start());
    ASSERT_TRUE(cluster.Psql("CREATE ROLE owner LOGIN CREATEROLE"));
    ASSERT_TRUE(cluster.Psql("CREATE DATABASE line OWNER owner"));
  }
  virtual void Prepare() {}

  // The line's database as `user` reaches it.
  std::string Line(const std::string& user = "owner") const {
    std::string conninfo = cluster.conninfo(user);
    conninfo.replace(conninfo.find("dbname=postgres"), 15, "dbname=line");
    return conninfo;
  }
  Result Owner(const QStringList& command, const std::string& user = "owner") {
    return Companion(QStringList{"--line", QString::fromStdString(Line(user))} + command);
  }
  // As the server's superuser, on the line's database.
  std::string Value(const std::string& sql) { return PostgresSession(Line("postgres")).Value(sql); }
  bool Run(const std::string& sql) { return PostgresSession(Line("postgres")).Run(sql); }

  const int port;  // of the server's TCP connections, when it takes any
  PostgresCluster cluster;
};

// One case of the owner's commands on a new line: what stands there before, the command, what
// it says (its status and a part of its words), what the line then holds, and what the same
// command says when it runs again.
struct OwnerCase {
  const char* name;
  std::string before;  // SQL as the superuser, once the line is made; "" for nothing
  QStringList command;
  int status;
  std::string says;
  std::string query;  // as the superuser, after the command
  std::string holds;  // its answer
  std::string again;  // what the command says the second time
  friend void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }
};

class OwnerCommandTest : public LineOwnerTest, public ::testing::WithParamInterface<OwnerCase> {};

// What a station's role may do and is, as one text.
const std::string kStationRights =
    "SELECT string_agg(r.rolname || ':' || r.rolcanlogin || ':' || "
    "has_table_privilege(r.oid, 'units', 'INSERT') || ':' || has_table_privilege(r.oid, "
    "'units', 'UPDATE') || ':' || has_function_privilege(r.oid, '" +
    std::string(line::kStateFunction) +
    "', 'EXECUTE') || ':' || coalesce((SELECT string_agg(station, ',') FROM station_roles s "
    "WHERE s.role_name = r.rolname), '-'), ' ') FROM pg_roles r WHERE r.rolname LIKE 'station%'";

// A unit of bench-7 on COM3, and its state.
const std::string kBench7Unit =
    "INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, mac, sn, "
    "identity_command, verdict, ended_by, errors, elapsed_seconds, transcript) VALUES ('u1', "
    "'bench-7/COM3', '2026-12-16T01:00:00.000Z', '2026-12-16T09:00:00.000+08:00', "
    "'2026-12-16T01:00:30.000Z', '2026-12-16T09:00:30.000+08:00', '', 'SN1', NULL, 'PASS', "
    "'verdict', '', 30, ''); INSERT INTO station_states (station, tool_version, state, step, "
    "unit_mac, unit_sn, unit_started, day, passed, failed, waiting, waiting_since, trouble, "
    "heard_at, failure, role_name) VALUES ('bench-7', '1.2', 'waiting', 0, '', '', NULL, "
    "'2026-12-16', 0, 0, 0, NULL, '', now(), '', 'station7');";

std::string Bench7OfStation7() {
  return "CREATE ROLE station7 LOGIN; " + StationGrants("station7", "bench-7").toStdString();
}

TEST_P(OwnerCommandTest, ChangesWhatIsNotAsItShouldBeOnce) {
  const OwnerCase& c = GetParam();
  ASSERT_EQ(Owner({"init"}).status, 0);
  if (!c.before.empty()) {
    ASSERT_TRUE(Run(c.before));
  }
  const Result first = Owner(c.command);
  EXPECT_EQ(first.status, c.status) << first.out << first.err;
  EXPECT_NE((first.out + first.err).find(c.says), std::string::npos) << first.out << first.err;
  if (!c.query.empty()) {
    EXPECT_EQ(Value(c.query), c.holds);
  }
  const Result second = Owner(c.command);
  EXPECT_EQ(second.status, c.status) << second.out << second.err;
  EXPECT_NE((second.out + second.err).find(c.again), std::string::npos) << second.out << second.err;
  if (!c.query.empty()) {
    EXPECT_EQ(Value(c.query), c.holds) << "the second run changed the line";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OwnerCommandTest,
    ::testing::Values(
        OwnerCase{"NewStation",
                  "",
                  {"add-station", "bench-7", "--role", "station7"},
                  0,
                  "made the login role station7, at most 4 connections at once\n"
                  "  gave station7 the right to add its units\n"
                  "  gave station7 the right to write its state",
                  kStationRights,
                  "station7:true:true:false:true:bench-7",
                  "station7 stands for bench-7 with every right it needs: nothing changed"},
        OwnerCase{"RoleOfAnEarlierVersionShortOfItsState",
                  "CREATE ROLE station7 LOGIN; GRANT INSERT ON units TO station7; INSERT INTO "
                  "station_roles VALUES ('station7', 'bench-7')",
                  {"add-station", "bench-7", "--role", "station7"},
                  0,
                  "Station bench-7, role station7:\n"
                  "  gave station7 the right to write its state",
                  kStationRights,
                  "station7:true:true:false:true:bench-7",
                  "nothing changed"},
        OwnerCase{"RoleThatMayDoMoreThanAStation",
                  "CREATE ROLE station7 LOGIN; GRANT UPDATE, DELETE, INSERT ON units TO station7",
                  {"add-station", "bench-7", "--role", "station7"},
                  0,
                  "took back what station7 needs not: DELETE on units, UPDATE on units",
                  kStationRights,
                  "station7:true:true:false:true:bench-7",
                  "nothing changed"},
        OwnerCase{"OwnerThatMayNotCreateRoles",
                  "ALTER ROLE owner NOCREATEROLE",
                  {"add-station", "bench-7", "--role", "station7"},
                  1,
                  "add-station makes or changes the login role station7, which needs the right "
                  "to create roles: role owner lacks CREATEROLE",
                  kStationRights,
                  "(none)",
                  "lacks CREATEROLE"},
        OwnerCase{"StationOfAnotherRole",
                  Bench7OfStation7(),
                  {"add-station", "bench-7", "--role", "station8"},
                  1,
                  "station bench-7 is role station7's already, and a station has one role",
                  kStationRights,
                  "station7:true:true:false:true:bench-7",
                  "is role station7's"},
        OwnerCase{"Rename",
                  Bench7OfStation7() + kBench7Unit,
                  {"rename-station", "bench-7", "bench-8"},
                  0,
                  "Station bench-7 is named bench-8 from now on (role station7).\n"
                  "Its 1 unit under bench-7 stay readable under that name",
                  "SELECT (SELECT string_agg(station, ',') FROM station_roles) || ' ' || (SELECT "
                  "old_station || '>' || new_station FROM station_renames) || ' ' || (SELECT "
                  "station FROM units) || ' ' || (SELECT station FROM station_states)",
                  "bench-8 bench-7>bench-8 bench-7/COM3 bench-8",
                  "Station bench-8 has that name already: nothing changed."},
        OwnerCase{"Remove",
                  Bench7OfStation7() + kBench7Unit,
                  {"remove-station", "bench-7"},
                  0,
                  "role station7 may no longer log in, add units or write a state\n"
                  "Its 1 unit stay on the line",
                  "SELECT (" + kStationRights +
                      ") || ' ' || (SELECT count(*) FROM station_states) || ' ' || (SELECT "
                      "count(*) FROM units)",
                  "station7:false:false:false:false:- 0 1",
                  "No station bench-7 on the line: nothing changed"},
        OwnerCase{"ReaderOfAnEarlierVersion",
                  "CREATE ROLE engineer LOGIN; GRANT SELECT ON units TO engineer",
                  {"add-reader", "engineer"},
                  0,
                  "gave engineer the right to read the line",
                  "SELECT has_table_privilege('engineer', 'refused_states', 'SELECT') AND NOT "
                  "has_table_privilege('engineer', 'units', 'INSERT')",
                  "t",
                  "engineer reads the line, and nothing more: nothing changed"},
        OwnerCase{"TimeZone",
                  "",
                  {"set-time-zone", "Asia/Shanghai"},
                  0,
                  "The line's time zone is now Asia/Shanghai",
                  "SELECT time_zone FROM line_clock",
                  "Asia/Shanghai",
                  "The line's time zone is Asia/Shanghai already: nothing changed."},
        OwnerCase{"NoSuchTimeZone",
                  "",
                  {"set-time-zone", "Mars/Olympus"},
                  2,
                  "Mars/Olympus is no time zone the line's server knows",
                  "",
                  "",
                  "no time zone"},
        OwnerCase{"KeepStateChanges", "", {"keep-state-changes", "30"}, 0,
                  "The line keeps each station's changes of state for 30 days now",
                  "SELECT state_change_days FROM line_keeps", "30",
                  "for 30 days already: nothing changed"},
        OwnerCase{"CloseTheSchemaEveryRoleMayCreateIn", "GRANT CREATE ON SCHEMA public TO PUBLIC",
                  {"close-schema"}, 0,
                  "No role but the owner may create in the line's schema public from now on",
                  "SELECT has_schema_privilege('public', 'public', 'CREATE')", "f",
                  "No role but the owner may create in the line's schema: nothing changed"},
        OwnerCase{"LetInWhatAStationSetAside",
                  Bench7OfStation7(),
                  {"let-in", "bench-7"},
                  0,
                  "The next time its tool reaches the line",
                  "SELECT string_agg(role_name || ' ' || station || ' ' || kind, ',') FROM "
                  "station_orders WHERE done_at IS NULL",
                  "station7 bench-7 let in",
                  "has not reached the line since: nothing changed"},
        OwnerCase{"LetInForNoStation",
                  "",
                  {"dismiss", "bench-9"},
                  1,
                  "no role stands for a station bench-9",
                  "",
                  "",
                  "no role stands for"}),
    [](const ::testing::TestParamInfo<OwnerCase>& info) { return info.param.name; });

// Who runs the command is part of the case where it is not the owner.
TEST_F(LineOwnerTest, CommandsOfAnotherRoleThanTheOwnerChangeNothing) {
  ASSERT_EQ(Owner({"init"}).status, 0);
  ASSERT_TRUE(Run("CREATE ROLE stranger LOGIN CREATEROLE"));
  const Result result = Owner({"add-station", "bench-7"}, "stranger");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("add-station changes the line's tables, which are role owner's: run "
                            "it as owner (user=owner in --line), not as stranger"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(Value("SELECT count(*) FROM pg_roles WHERE rolname = 'bench-7'"), "0");
}

// A line the tables of an earlier version: every command but init says to run init first, and
// changes nothing; after init they work.
TEST_F(LineOwnerTest, LineOfAnEarlierVersionIsBroughtUpToDateFirst) {
  for (std::size_t made = 1; made < line::LineMigrations().size(); ++made) {
    ASSERT_TRUE(Run(line::LineMigration(static_cast<int>(made), "public") +
                    (made >= 2 ? ";" + line::SetLineVersionSql(static_cast<int>(made)) : "")));
  }
  for (const QStringList& command : {QStringList{"add-station", "bench-7"}, QStringList{"stations"},
                                     QStringList{"set-time-zone", "UTC"}}) {
    const Result refused = Owner(command);
    EXPECT_EQ(refused.status, 1) << command.join(' ').toStdString();
    EXPECT_NE(
        refused.err.find("older than this tool's " + std::to_string(line::LineMigrations().size()) +
                         ": bring them up to date first with qrmx770_record --line"),
        std::string::npos)
        << refused.err;
  }
  const Result init = Companion({"--line", QString::fromStdString(Line("postgres")), "init"});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(
      Companion({"--line", QString::fromStdString(Line("postgres")), "add-station", "bench-7"})
          .status,
      0);
}

// Names that cannot be a station's or a role's are a wrong call, refused before the line is
// reached.
TEST_F(LineOwnerTest, NamesThatCannotBeAreAWrongCall) {
  const std::vector<std::pair<QStringList, std::string>> calls = {
      {{"add-station", "bench/7"}, "a station's name holds no '/'"},
      {{"add-station", ""}, "a station's name is not empty"},
      {{"add-station", "bench-7", "--role", "pg_station"}, "not a name for a role"},
      {{"add-station", std::string(64, 'x').c_str()}, "a role's name is 1 to 63 bytes (64)"},
      {{"rename-station", "bench-7", "bench\t8"}, "not a name for a station: bench\\u00098 ("},
      {{"add-station", "bench 8"}, "not a name for a station: bench\\u00208 (printable ASCII"},
      {{"add-station", "\xd1\x95t2"}, "not a name for a station: \\u0455t2 ("},
      {{"add-station", "bench-7", "--role",
        "st\xe2\x80\x8b"
        "1"},
       "not a name for a role: st\\u200b1"},
      {{"add-station", "bench-7", "--password"}, "they go with --files DIR"},
      {{"add-station", "bench-7", "--files", "kit", "--ca-key", "root.key"},
       "--ca-key goes with --ca-cert"},
      {{"keep-state-changes", "0"}, "not a number of days from 1 to 3660"},
  };
  for (const auto& [call, says] : calls) {
    const Result result = Owner(call);
    EXPECT_EQ(result.status, 2) << call.join(' ').toStdString();
    EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
  }
  EXPECT_EQ(Value("SELECT count(*) FROM pg_roles WHERE rolname LIKE 'bench%'"), "0");
}

// check finds what each role lacks or may do beyond its need, and the line's unset clock, each
// with the command that mends it; run, those commands leave check nothing to find. stations
// lists each station with its rights.
TEST_F(LineOwnerTest, CheckNamesWhatMendsEachFinding) {
  ASSERT_EQ(Owner({"init"}).status, 0);
  ASSERT_TRUE(Run("DELETE FROM line_clock; " + Bench7OfStation7() +
                  "; CREATE ROLE station8 LOGIN; GRANT INSERT, DELETE ON units TO station8; "
                  "INSERT INTO station_roles VALUES ('station8', 'bench-8'); CREATE ROLE older "
                  "LOGIN; GRANT INSERT ON units TO older; CREATE ROLE engineer LOGIN; GRANT "
                  "SELECT ON units TO engineer"));
  const Result check = Owner({"check"});
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  const std::string line = "qrmx770_record --line '" + Line() + "' ";
  for (const std::string& finding :
       {std::string("- the line's time zone is not set, so the page and the reports tell the "
                    "server's ("),
        "- station bench-8 (role station8) may not write its state: " + line +
            "add-station bench-8 --role station8\n",
        "- station bench-8 (role station8) may do more than a station needs: DELETE on units: " +
            line + "add-station bench-8 --role station8\n",
        "- role older may add units but stands for no station: " + line +
            "add-station STATION --role older\n",
        "- reader engineer cannot read the stations' states: " + line + "add-reader engineer\n",
        std::string("Noted:\n- station bench-7 has never been heard from")}) {
    EXPECT_NE(check.out.find(finding), std::string::npos) << finding << "\nin\n" << check.out;
  }
  EXPECT_EQ(check.out.find("bench-7 (role station7) may"), std::string::npos) << check.out;
  const Result stations = Owner({"stations"});
  EXPECT_EQ(stations.status, 0) << stations.err;
  EXPECT_NE(stations.out.find("bench-8  station8  yes      yes         no            0"),
            std::string::npos)
      << stations.out;
  EXPECT_NE(stations.out.find("role older may add units but stands for no station\n"
                              "readers: engineer (cannot read the stations' states)\n"),
            std::string::npos)
      << stations.out;

  for (const QStringList& mend : {QStringList{"set-time-zone", "Asia/Shanghai"},
                                  QStringList{"add-station", "bench-8", "--role", "station8"},
                                  QStringList{"add-station", "bench-9", "--role", "older"},
                                  QStringList{"add-reader", "engineer"}}) {
    const Result mended = Owner(mend);
    EXPECT_EQ(mended.status, 0) << mended.err;
  }
  const Result again = Owner({"check"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("The line is as it should be"), std::string::npos) << again.out;
}

// What the server's pg_hba.conf does with each station's role, as a superuser may read it: a
// station let in with trust from the network is a finding, one let in by its password is not,
// and a rule for the server's own machine alone says nothing of the stations' PCs.
class LoginRulesTest : public LineOwnerTest {
 protected:
  void Prepare() override {
    ASSERT_TRUE(
        cluster.UseLogins("host all all 127.0.0.1/32 trust\n"
                          "host line station7 0.0.0.0/0 scram-sha-256\n"
                          "host all all 0.0.0.0/0 trust\n"));
  }
};

TEST_F(LoginRulesTest, CheckSeesWhatTheServerDoesWithEachStation) {
  ASSERT_EQ(Owner({"init", "--time-zone", "UTC"}).status, 0);
  ASSERT_EQ(Owner({"add-station", "bench-7", "--role", "station7"}).status, 0);
  ASSERT_EQ(Owner({"add-station", "bench-8", "--role", "station8"}).status, 0);
  const Result check = Companion({"--line", QString::fromStdString(Line("postgres")), "check"});
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  EXPECT_NE(check.out.find("- the server's pg_hba.conf lets station8 in with trust (no password "
                           "at all): cert or scram-sha-256 instead\n"),
            std::string::npos)
      << check.out;
  EXPECT_EQ(check.out.find("lets station7"), std::string::npos) << check.out;
  const Result as_owner = Owner({"check"});
  EXPECT_EQ(as_owner.status, 0) << as_owner.out;
  EXPECT_NE(as_owner.out.find("- the server's pg_hba.conf cannot be read by this role"),
            std::string::npos)
      << as_owner.out;
}

// A station set up only by what add-station wrote: its settings' [record] lines, and the files
// libpq reads where it reads them (~/.postgresql on Linux, as %APPDATA%\postgresql on Windows),
// run as the tool runs a station.
// A free TCP port of the loopback: one the kernel gives a socket bound to port 0, closed again.
int FreePort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(socket);
  return port;
}

class StationFromItsFilesTest : public LineOwnerTest {
 protected:
  StationFromItsFilesTest() : LineOwnerTest(FreePort()) {}

  // Copies the kit's file `name` where libpq looks for it in the user's home, `as` there.
  void Install(const QString& kit, const char* name, const QString& as) {
    const QString to = home.filePath(as);
    QDir().mkpath(QFileInfo(to).path());
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(QDir(kit).filePath(name), to)) << name;
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
  }

  // Runs a unit through the station its settings name, until the line has it: true once it does.
  bool PassesAUnit(const QString& kit) {
    const record::RecordSettings settings =
        record::ReadRecordSettings(QDir(kit).filePath("qrmx770_upgrade.ini"));
    EXPECT_TRUE(settings.problems.empty());
    setenv("HOME", home.path().toUtf8().constData(), 1);
    StationPipeline station(settings.station, folder.path().toStdString(), settings.line);
    station.run().Following("COM3");
    station.run().Armed("00:1A:2B:3C:4D:5E", "QRMX770261217000001");
    station.run().Received("U-Boot 1.1.4\r\nHit any key to stop autoboot");
    station.run().Replied("\r\r");
    station.run().Counted(run::Verdict::Pass);
    station.run().Ended(run::UnitEnd::Verdict, 0.0003);
    return WaitUntil([&] { return station.sent() == 1; }, 30000);
  }

  QTemporaryDir home;
  QTemporaryDir folder;
  QTemporaryDir kits;
};

class StationOverTlsTest : public StationFromItsFilesTest {
 protected:
  void Prepare() override {
    ASSERT_TRUE(authority.made());
    const QString certificate = kits.filePath("server.crt");
    const QString key = kits.filePath("server.key");
    ASSERT_TRUE(authority.Sign("localhost", true, certificate, key));
    ASSERT_TRUE(cluster.UseTls(certificate, key, authority.root()));
  }
  CertificateAuthority authority{"line CA"};
};

// Over TLS that checks the server against the line's authority, logging in with the certificate
// add-station signed for the station's role: no password anywhere. The station's unit arrives
// under its name and port; a second add-station keeps the certificate it made.
TEST_F(StationOverTlsTest, StationSetUpByItsFilesPassesAUnit) {
  ASSERT_EQ(Owner({"init"}).status, 0);
  const QString kit = kits.filePath("bench-7");
  const QStringList add = {
      "add-station", "bench-7",        "--role",   "station7",      "--files", kit,
      "--ca-cert",   authority.root(), "--ca-key", authority.key(), "--host",  "localhost"};
  const Result added = Owner(add);
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("hostssl  line  station7  all  cert"), std::string::npos) << added.out;
  QFile settings(QDir(kit).filePath("qrmx770_upgrade.ini"));
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  EXPECT_EQ(settings.readAll().toStdString(),
            "[record]\r\nstation=bench-7\r\nline=dbname=line host=localhost port=" +
                std::to_string(port) + " sslmode=verify-full user=station7\r\n");
  for (const char* secret : {"postgresql/postgresql.key", "README.txt"}) {
    EXPECT_EQ(
        QFile::permissions(QDir(kit).filePath(secret)) & (QFile::ReadGroup | QFile::ReadOther),
        QFile::Permissions{})
        << secret;
  }
  QFile certificate(QDir(kit).filePath("postgresql/postgresql.crt"));
  ASSERT_TRUE(certificate.open(QIODevice::ReadOnly));
  const QByteArray signed_once = certificate.readAll();
  for (const auto& [file, as] :
       {std::pair{"postgresql/root.crt", ".postgresql/root.crt"},
        std::pair{"postgresql/postgresql.crt", ".postgresql/postgresql.crt"},
        std::pair{"postgresql/postgresql.key", ".postgresql/postgresql.key"}}) {
    Install(kit, file, as);
  }
  ASSERT_TRUE(PassesAUnit(kit));
  EXPECT_EQ(Value("SELECT station || ' ' || verdict FROM units"), "bench-7/COM3 PASS");

  ASSERT_EQ(Owner(add).status, 0);
  certificate.close();
  ASSERT_TRUE(certificate.open(QIODevice::ReadOnly));
  EXPECT_EQ(certificate.readAll(), signed_once) << "a certificate that still holds is kept";
}

class StationWithAPasswordTest : public StationFromItsFilesTest {
 protected:
  void Prepare() override {
    ASSERT_TRUE(
        cluster.UseLogins("host all postgres 127.0.0.1/32 trust\n"
                          "host all all 127.0.0.1/32 scram-sha-256\n"));
  }
};

// A password of the station's own, which add-station makes and keeps in the kit's password file
// (only its SCRAM verifier goes to the server): the station logs in with it; run again, the
// command keeps the same password.
TEST_F(StationWithAPasswordTest, StationSetUpByItsFilesPassesAUnit) {
  ASSERT_EQ(Owner({"init"}).status, 0);
  const QString kit = kits.filePath("bench-7");
  const QStringList add = {"add-station", "bench-7",    "--role", "station7", "--files",
                           kit,           "--password", "--host", "127.0.0.1"};
  const Result added = Owner(add);
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("set station7's password"), std::string::npos) << added.out;
  QFile passwords(QDir(kit).filePath("postgresql/pgpass.conf"));
  ASSERT_TRUE(passwords.open(QIODevice::ReadOnly));
  const QByteArray kept = passwords.readAll();
  EXPECT_TRUE(kept.startsWith("*:*:line:station7:")) << kept.toStdString();
  EXPECT_EQ(kept.size(), 18 + 32 + 1);
  EXPECT_EQ(Value("SELECT left(rolpassword, 14) FROM pg_authid WHERE rolname = 'station7'"),
            "SCRAM-SHA-256$");
  Install(kit, "postgresql/pgpass.conf", ".pgpass");
  ASSERT_TRUE(PassesAUnit(kit));

  ASSERT_EQ(Owner(add).status, 0);
  passwords.close();
  ASSERT_TRUE(passwords.open(QIODevice::ReadOnly));
  EXPECT_EQ(passwords.readAll(), kept);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
