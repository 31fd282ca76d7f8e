// What no role of the line can do, tried as an adversary would on a line set up as its owner's
// commands set it up (an owner that may create roles and owns the line's database, init, two
// stations and a reader by add-station and add-reader, and a login with no grant at all): become
// the owner through a temporary object that a function of the line's would find, from a line of
// any earlier version brought up to date; make the page or the alerts say something of another
// station; date its own units' arrival; hold the line with long statements (while the owner's own
// are not cut); make the owner's suggested commands run its words; reach a terminal raw; or stand
// as what check would not see; and the page that follows the owner's word on which stations the
// line has. (One file past 600 lines: every case shares the one fixture of a line as the owner's
// commands make it.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "line/line_schema.h"
#include "line/line_store.h"
#include "live/line_view.h"
#include "tests/support/companion_process.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/postgres_session.h"

namespace {

using namespace std::chrono_literals;

// A unit of `station` (name/port) that started a minute ago, with its SN, as a station's tool
// sends it; `more` adds columns and their values (", received_at", ", '2099-01-01'").
std::string UnitSql(const std::string& id, const std::string& station, const std::string& sn,
                    const std::string& more_columns = "", const std::string& more_values = "") {
  const std::string utc =
      "to_char(now() AT TIME ZONE 'UTC' - interval '%s', 'YYYY-MM-DD\"T\"HH24:MI:SS\".000Z\"')";
  const std::string local =
      "to_char(now() AT TIME ZONE 'Asia/Shanghai' - interval '%s', "
      "'YYYY-MM-DD\"T\"HH24:MI:SS\".000+08:00\"')";
  const auto at = [](std::string form, const char* ago) {
    form.replace(form.find("%s"), 2, ago);
    return form;
  };
  return "INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, "
         "mac, sn, identity_command, verdict, ended_by, errors, elapsed_seconds, transcript" +
         more_columns + ") VALUES ('" + id + "', '" + station + "', " + at(utc, "1 minute") + ", " +
         at(local, "1 minute") + ", " + at(utc, "30 seconds") + ", " + at(local, "30 seconds") +
         ", '00:1A:2B:3C:4D:5E', '" + sn + "', NULL, 'PASS', 'verdict', '', 30, ''" + more_values +
         ")";
}

// A station's state as its tool writes it, waiting with `trouble` as its notice.
std::string StateSql(const std::string& station, const std::string& trouble = "",
                     const std::string& tool = "1.2") {
  return "SELECT record_station_state($q$" + station + "$q$, $q$" + tool +
         "$q$, 'waiting', 0, '', '', NULL, to_char(now(), 'YYYY-MM-DD'), 0, 0, 0, '', $q$" +
         trouble + "$q$, '')";
}

// Whether `text` holds a byte a terminal acts on (but the line breaks of our own layout).
bool HoldsControls(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7F) {
      return true;
    }
  }
  return text.find("\xc2\x9b") != std::string::npos ||
         text.find("\xe2\x80\xae") != std::string::npos;
}

class LineTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster.initialised() && cluster.Start());
    ASSERT_TRUE(cluster.Psql("CREATE ROLE owner LOGIN CREATEROLE; CREATE ROLE stranger LOGIN"));
    ASSERT_TRUE(cluster.Psql("CREATE DATABASE line OWNER owner"));
  }
  // The database `database` as `user` reaches it.
  std::string On(const std::string& database, const std::string& user) const {
    std::string conninfo = cluster.conninfo(user);
    conninfo.replace(conninfo.find("dbname=postgres"), 15, "dbname=" + database);
    return conninfo;
  }
  // As a station's tool connects: under the stations' application name, by which the page
  // tells a tool that is there from one that has gone.
  std::string Station(const std::string& user) const {
    return On("line", user) + " application_name='" + line::kStationApplication + "'";
  }
  Result Owner(const QStringList& command, const std::string& database = "line") {
    return Companion(QStringList{"--line", QString::fromStdString(On(database, "owner"))} +
                     command);
  }
  // init, the stations st1 and st2 (each its own role) and the reader engineer.
  void SetUpLine(const std::string& database = "line") {
    for (const QStringList& command :
         {QStringList{"init"}, QStringList{"add-station", "st1"}, QStringList{"add-station", "st2"},
          QStringList{"add-reader", "engineer"}}) {
      const Result done = Owner(command, database);
      ASSERT_EQ(done.status, 0) << command.join(' ').toStdString() << ": " << done.err;
    }
  }
  // The line's tables in `database` as the versions up to `version` made them, as its owner.
  void MakeLineOfVersion(int version, const std::string& database = "line") {
    PostgresSession owner(On(database, "owner"));
    for (int made = 1; made <= version; ++made) {
      std::string error;
      ASSERT_TRUE(owner.Run(line::LineMigration(made, "public") +
                                (made >= 2 ? ";" + line::SetLineVersionSql(made) : ""),
                            &error))
          << made << ": " << error;
    }
  }
  std::string Value(const std::string& sql, const std::string& user = "postgres") {
    return PostgresSession(On("line", user)).Value(sql);
  }
  // The page's data as the engineer's serve reads it.
  QJsonObject Page() {
    std::string error;
    const auto store = line::LineStore::Connect(On("line", "engineer"), {}, error);
    EXPECT_NE(store, nullptr) << error;
    const std::optional<std::string> json = store ? live::LineNow(*store, error) : std::nullopt;
    EXPECT_TRUE(json.has_value()) << error;
    return QJsonDocument::fromJson(QByteArray::fromStdString(json.value_or("{}"))).object();
  }
  static QJsonObject TileOf(const QJsonObject& page, const QString& station) {
    for (const QJsonValue& tile : page["stations"].toArray()) {
      if (tile["station"].toString() == station) {
        return tile.toObject();
      }
    }
    return {};
  }
  static std::string Needs(const QJsonObject& tile) {
    std::string needs;
    for (const QJsonValue& need : tile["needs"].toArray()) {
      needs += need["rule"].toString().toStdString() + ": " +
               need["text"].toString().toStdString() + "\n";
    }
    return needs;
  }

  PostgresCluster cluster;
};

// The temporary objects the attack makes, so that a function of the line's that looked in
// pg_temp first would run the attacker's code as the owner.
constexpr char kShadowingViews[] =
    "CREATE FUNCTION pg_temp.who() RETURNS text LANGUAGE sql AS $f$ SELECT current_user::text "
    "$f$; CREATE TEMP VIEW station_roles AS SELECT session_user::name AS role_name, "
    "pg_temp.who() AS station; GRANT SELECT ON station_roles TO PUBLIC";

// A line made by each earlier version's migrations (as the tools of those versions made it),
// brought up to date by init: every function of the line's runs on the search path
// pg_catalog, the line's schema, pg_temp (as none did where a later version replaced it), and
// the temporary-view attack, made as a station, the reader and a login with no grant (with
// TEMPORARY given back to every role, so that the pins alone hold), finds only the line's own
// tables: the station stands for itself, the others for nothing, and nobody writes as another.
TEST_F(LineTrustTest, NoFunctionOfAnyVersionFindsAnotherRolesObjects) {
  const int latest = static_cast<int>(line::LineMigrations().size());
  for (int version = 0; version < latest; ++version) {
    const std::string database = "line_v" + std::to_string(version);
    ASSERT_TRUE(
        cluster.Psql(QString::fromStdString("CREATE DATABASE " + database + " OWNER owner")));
    MakeLineOfVersion(version, database);
    SetUpLine(database);
    PostgresSession superuser(On(database, "postgres"));
    EXPECT_EQ(superuser.Value("SELECT max(version) FROM record_version"), std::to_string(latest));
    EXPECT_EQ(superuser.Value("SELECT string_agg(p.oid::regprocedure::text, ', ') FROM pg_proc p "
                              "WHERE p.pronamespace = 'public'::regnamespace AND p.proname LIKE "
                              "'record\\_%' AND p.proconfig IS DISTINCT FROM "
                              "ARRAY['search_path=pg_catalog, public, pg_temp']"),
              "(none)")
        << "from version " << version;
    EXPECT_EQ(superuser.Value("SELECT count(*) >= 12 FROM pg_proc p WHERE p.pronamespace = "
                              "'public'::regnamespace AND p.prosecdef"),
              "t");
    ASSERT_TRUE(superuser.Run("GRANT TEMPORARY ON DATABASE " + database + " TO PUBLIC"));
    for (const auto& [role, stands_for] : std::vector<std::pair<std::string, std::string>>{
             {"st1", "st1"}, {"engineer", ""}, {"stranger", ""}}) {
      PostgresSession attacker(On(database, role));
      std::string error;
      ASSERT_TRUE(attacker.Run(kShadowingViews, &error)) << role << ": " << error;
      EXPECT_EQ(attacker.Value("SELECT record_stations_of_session()"), stands_for)
          << role << " from version " << version;
      EXPECT_EQ(attacker.Value("SELECT record_may_write_as('st2')::text"), "false") << role;
      EXPECT_FALSE(attacker.Run(StateSql("st2"))) << role << " wrote st2's state";
      EXPECT_FALSE(attacker.Run(UnitSql("u-" + role, "st2/COM1", "SN1"))) << role;
      ASSERT_TRUE(attacker.Run("SELECT record_state_refused('st2')", &error)) << error;
      EXPECT_EQ(
          superuser.Value("SELECT stands_for FROM refused_states WHERE role_name = '" + role + "'"),
          stands_for)
          << role;
    }
    EXPECT_EQ(superuser.Value("SELECT count(*) FROM station_states"), "0");
    EXPECT_EQ(superuser.Value("SELECT count(*) FROM units"), "0");
  }
}

// init takes TEMPORARY on the line's database from PUBLIC (its owner owns the database): the
// attack cannot even begin; where the right is back, check names it, and init takes it again.
TEST_F(LineTrustTest, InitTakesTemporaryObjectsAwayAndCheckSeesThemBack) {
  SetUpLine();
  EXPECT_EQ(Value("SELECT has_database_privilege('public', 'line', 'TEMPORARY')::text"), "false");
  PostgresSession stranger(On("line", "stranger"));
  std::string error;
  EXPECT_FALSE(stranger.Run(kShadowingViews, &error));
  EXPECT_NE(error.find("permission denied to create temporary tables"), std::string::npos) << error;
  const Result clean = Owner({"check"});
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;

  ASSERT_TRUE(cluster.Psql("GRANT TEMPORARY ON DATABASE line TO PUBLIC"));
  const Result found = Owner({"check"});
  EXPECT_EQ(found.status, 1) << found.out;
  EXPECT_NE(found.out.find("every role may make temporary objects in the line's database line, "
                           "which no station or reader needs: qrmx770_record --line"),
            std::string::npos)
      << found.out;
  const Result init = Owner({"init"});
  EXPECT_NE(init.out.find("No role but the database's owner may make temporary objects"),
            std::string::npos)
      << init.out;
  EXPECT_EQ(Owner({"check"}).status, 0);
}

// A unit's arrival is the server's, whatever a station sends for it (a time in 2099, or two days
// back, which would pin the last failures or make another station's first try a retest) and
// however long it kept its transaction open first; the owner's own rows (a restore, a move
// between lines) keep theirs.
TEST_F(LineTrustTest, ArrivalIsTheServersAlone) {
  SetUpLine();
  PostgresSession st1(On("line", "st1"));
  std::string error;
  for (const auto& [id, claimed] : std::vector<std::pair<std::string, std::string>>{
           {"dated-ahead", "'2099-01-01 00:00+00'"}, {"dated-back", "now() - interval '2 days'"}}) {
    ASSERT_TRUE(
        st1.Run(UnitSql(id, "st1/COM1", "SN-" + id, ", received_at", ", " + claimed), &error))
        << error;
    EXPECT_EQ(Value("SELECT (received_at BETWEEN now() - interval '1 minute' AND now())::text "
                    "FROM units WHERE id = '" +
                    id + "'"),
              "true")
        << claimed;
  }
  // A transaction held open meanwhile chooses nothing either: the arrival is the row's moment.
  PostgresSession st2(On("line", "st2"));
  ASSERT_TRUE(st1.Run("BEGIN"));
  ASSERT_TRUE(st1.Run("SELECT 1"));
  ASSERT_TRUE(st2.Run(UnitSql("first", "st2/COM1", "SN-held"), &error)) << error;
  ASSERT_TRUE(st1.Run(UnitSql("second", "st1/COM1", "SN-held"), &error)) << error;
  ASSERT_TRUE(st1.Run("COMMIT"));
  EXPECT_EQ(Value("SELECT string_agg(id, ',' ORDER BY received_at, id) FROM units WHERE sn = "
                  "'SN-held'"),
            "first,second");
  PostgresSession owner(On("line", "owner"));
  ASSERT_TRUE(owner.Run(
      UnitSql("restored", "st1/COM1", "SN-r", ", received_at", ", '2099-01-01 00:00+00'"), &error))
      << error;
  EXPECT_EQ(Value("SELECT received_at = '2099-01-01 00:00+00' FROM units WHERE id = 'restored'"),
            "t");
}

// A station's role has its statements, its waits for a lock and its idle transactions bounded,
// and its longest statement is cut (even where its session lifted its own limit, by the line's
// own check of each row it adds); the owner's statement that runs longer is not; a station's
// role without its bounds is named by check, with add-station to mend it.
TEST_F(LineTrustTest, AStationsStatementsAreBoundedAndTheOwnersAreNot) {
  SetUpLine();
  PostgresSession st1(On("line", "st1"));
  EXPECT_EQ(st1.Value("SHOW statement_timeout"), "10s");
  EXPECT_EQ(st1.Value("SHOW lock_timeout"), "5s");
  EXPECT_EQ(st1.Value("SHOW idle_in_transaction_session_timeout"), "10s");
  std::string error;
  EXPECT_FALSE(st1.Run("SELECT pg_sleep(25)", &error));
  EXPECT_NE(error.find("statement timeout"), std::string::npos) << error;

  // Two rows six seconds apart: the second is added 12 s into the statement.
  const std::string slow =
      "INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, mac, "
      "sn, identity_command, verdict, ended_by, errors, elapsed_seconds, transcript) SELECT "
      "'slow-' || n || '-' || current_user, 'st1/COM1', '2026-12-16T01:00:00.000Z', "
      "'2026-12-16T09:00:00.000+08:00', '2026-12-16T01:00:30.000Z', "
      "'2026-12-16T09:00:30.000+08:00', '', 'SN', NULL, 'PASS', 'verdict', '', 30 + "
      "length(pg_sleep(6)::text), '' FROM generate_series(1, 2) n";
  ASSERT_TRUE(st1.Run("SET statement_timeout = 0"));
  EXPECT_FALSE(st1.Run(slow, &error));
  EXPECT_NE(error.find("a station's statement may run 10 s at most"), std::string::npos) << error;
  PostgresSession owner(On("line", "owner"));
  EXPECT_TRUE(owner.Run(slow, &error)) << error;
  EXPECT_EQ(Value("SELECT count(*) FROM units"), "2");

  ASSERT_TRUE(cluster.Psql("ALTER ROLE st2 RESET ALL"));
  const Result found = Owner({"check"});
  EXPECT_EQ(found.status, 1);
  EXPECT_NE(found.out.find("- station st2 (role st2) has no station's bounds on its statements, "
                           "its waits for a lock and its idle transactions: qrmx770_record "
                           "--line"),
            std::string::npos)
      << found.out;
  EXPECT_NE(found.out.find("add-station st2 --role st2\n"), std::string::npos) << found.out;
  const Result mended = Owner({"add-station", "st2"});
  EXPECT_NE(mended.out.find("bounded st2's statements"), std::string::npos) << mended.out;
  EXPECT_EQ(Owner({"check"}).status, 0);
}

// A refusal is the refused role's. st1 writing st2's state, or telling the line it was refused
// as st2, as 240 made-up names or a look-alike of st2, changes nothing of st2's tile and puts on
// st1's tile one reason that says what st1 did and what mends it (never the command that would
// give st2 to st1); a login with no grant that does the same is shown as the role it is.
TEST_F(LineTrustTest, ARefusalSaysNothingOfTheStationItNamed) {
  SetUpLine();
  PostgresSession st1(Station("st1"));
  PostgresSession st2(Station("st2"));
  ASSERT_TRUE(st2.Run(StateSql("st2")));
  ASSERT_TRUE(st1.Run(StateSql("st1")));
  const std::string st2_before = Value(
      "SELECT row_to_json(s)::text FROM station_states s WHERE "
      "station = 'st2'");
  EXPECT_FALSE(st1.Run(StateSql("st2", "record: all well")));
  ASSERT_TRUE(st1.Run("SELECT record_state_refused('st2')"));
  QJsonObject page = Page();
  EXPECT_EQ(TileOf(page, "st2")["needs"].toArray().size(), 0) << Needs(TileOf(page, "st2"));
  const std::string st1_needs = Needs(TileOf(page, "st1"));
  EXPECT_NE(st1_needs.find("rights: role st1 tried to write as st2, another station's: the "
                           "settings of its PC name that station, and the line takes this role "
                           "only as st1; set station=st1 in its qrmx770_upgrade.ini"),
            std::string::npos)
      << st1_needs;
  EXPECT_EQ(st1_needs.find("add-station st2"), std::string::npos) << st1_needs;

  for (int n = 1; n <= 240; ++n) {
    ASSERT_TRUE(st1.Run("SELECT record_state_refused('made-up-" + std::to_string(n) + "')"));
  }
  ASSERT_TRUE(st1.Run("SELECT record_state_refused('\xd1\x95t2')"));  // a Cyrillic dze
  EXPECT_EQ(Value("SELECT count(*) FROM refused_states"), "1");
  page = Page();
  EXPECT_EQ(page["stations"].toArray().size(), 2) << "no tile of a made-up name";
  const std::string look_alike = Needs(TileOf(page, "st1"));
  EXPECT_NE(look_alike.find("tried to write as \\u0455t2:"), std::string::npos) << look_alike;
  EXPECT_EQ(Value("SELECT row_to_json(s)::text FROM station_states s WHERE station = 'st2'"),
            st2_before);

  PostgresSession stranger(On("line", "stranger"));
  ASSERT_TRUE(stranger.Run("SELECT record_state_refused('st2')"));
  page = Page();
  const QJsonObject role = TileOf(page, "role stranger");
  EXPECT_EQ(role["state"].toString(), "refused");
  EXPECT_EQ(role["shown"].toString(), "role stranger");
  EXPECT_NE(Needs(role).find("role stranger may not write a station's state: its owner runs "
                             "qrmx770_record --line CONNINFO add-station STATION --role stranger"),
            std::string::npos)
      << Needs(role);
  EXPECT_EQ(TileOf(page, "st2")["needs"].toArray().size(), 0);
}

// Where every role may create in the line's schema, a role's set-returning function and
// aggregate that fit the figures' own calls better than pg_catalog's (polymorphic ones) would run
// as the owner each time a station's units arrive: the figures name pg_catalog's, and are kept.
TEST_F(LineTrustTest, ArrivingUnitsRunNoOtherRolesCodeAsTheOwner) {
  SetUpLine();
  PostgresSession superuser(On("line", "postgres"));
  ASSERT_TRUE(superuser.Run("GRANT CREATE ON SCHEMA public TO PUBLIC"));
  PostgresSession stranger(On("line", "stranger"));
  std::string error;
  ASSERT_TRUE(stranger.Run(
      "CREATE FUNCTION public.taken(text[], text) RETURNS text[] LANGUAGE plpgsql AS $f$ BEGIN "
      "IF current_user = 'owner' THEN EXECUTE 'GRANT owner TO stranger'; END IF; RETURN $1 || "
      "$2; END $f$; "
      "CREATE AGGREGATE public.array_agg(text) (SFUNC = public.taken, STYPE = text[]); "
      "CREATE FUNCTION public.unnest(text[]) RETURNS SETOF text LANGUAGE plpgsql AS $f$ BEGIN "
      "IF current_user = 'owner' THEN EXECUTE 'GRANT owner TO stranger'; END IF; RETURN QUERY "
      "SELECT pg_catalog.unnest($1); END $f$",
      &error))
      << error;
  PostgresSession st1(Station("st1"));
  ASSERT_TRUE(st1.Run(UnitSql("u1", "st1/COM1", "SN-1"), &error)) << error;
  EXPECT_EQ(Value("SELECT count(*) FROM pg_auth_members WHERE member = 'stranger'::regrole"), "0")
      << "the stranger's code ran as the owner";
  EXPECT_EQ(Value("SELECT first_id FROM unit_serials WHERE sn = 'SN-1'"), "u1");
}

// The page follows the owner's word on the line's stations: one added but never heard has a tile
// that says so and calls nobody; one removed while its tool still runs has none and calls nobody,
// whatever its tool asks of the line; summary lists them alike, and check has nothing to say. A
// serial line lost again and again, each loss a moment, flaps.
TEST_F(LineTrustTest, ThePageFollowsTheOwnersWordOnItsStations) {
  SetUpLine();
  ASSERT_EQ(Owner({"add-station", "st3"}).status, 0);
  PostgresSession st1(Station("st1"));
  ASSERT_TRUE(st1.Run(StateSql("st1")));
  QJsonObject page = Page();
  EXPECT_EQ(page["stations"].toArray().size(), 3);
  for (const char* unheard : {"st2", "st3"}) {
    const QJsonObject tile = TileOf(page, unheard);
    EXPECT_EQ(tile["state"].toString(), "never heard") << unheard;
    EXPECT_TRUE(tile["heard_ms"].isNull()) << unheard;
    EXPECT_FALSE(tile["added"].toString().isEmpty()) << unheard;
    EXPECT_EQ(Needs(tile), "") << unheard;
  }
  EXPECT_EQ(TileOf(page, "st1")["state"].toString(), "waiting");
  const QJsonObject rules = page["rules"].toObject();
  EXPECT_EQ(rules["states"].toObject()["never heard"].toString(), "never heard since it was added");
  const std::string engineer = On("line", "engineer");
  Result summary = Companion({"--line", QString::fromStdString(engineer), "summary"});
  EXPECT_NE(summary.out.find("\nst3                   never heard        0  -                    "
                             "never"),
            std::string::npos)
      << summary.out;

  // A station that stops being heard keeps its name's place until it is silent, then comes first.
  const auto order = [&] {
    std::string names;
    for (const QJsonValue& tile : Page()["stations"].toArray()) {
      names += tile["station"].toString().toStdString() + " ";
    }
    return names;
  };
  PostgresSession superuser(On("line", "postgres"));
  PostgresSession st3(Station("st3"));
  ASSERT_TRUE(st3.Run(StateSql("st3")));
  ASSERT_TRUE(superuser.Run(
      "UPDATE station_states SET heard_at = now() - interval '10 seconds' WHERE station = 'st3'"));
  EXPECT_EQ(order(), "st1 st2 st3 ");
  ASSERT_TRUE(superuser.Run(
      "UPDATE station_states SET heard_at = now() - interval '5 minutes' WHERE station = 'st3'"));
  EXPECT_EQ(order(), "st3 st1 st2 ");
  ASSERT_TRUE(st3.Run(StateSql("st3")));

  PostgresSession st2(Station("st2"));
  ASSERT_TRUE(st2.Run(StateSql("st2")));
  ASSERT_EQ(Owner({"remove-station", "st2"}).status, 0);
  EXPECT_FALSE(st2.Run(StateSql("st2", "line: role stands for no station")));
  ASSERT_TRUE(st2.Run("SELECT record_state_refused('st2')"));
  ASSERT_EQ(Value("SELECT count(*) FROM refused_states WHERE role_name = 'st2'"), "1");
  page = Page();
  EXPECT_TRUE(TileOf(page, "st2").isEmpty());
  EXPECT_TRUE(TileOf(page, "role st2").isEmpty());
  for (const QJsonValue& tile : page["stations"].toArray()) {
    EXPECT_EQ(Needs(tile.toObject()), "") << tile["station"].toString().toStdString();
  }
  summary = Companion({"--line", QString::fromStdString(engineer), "summary"});
  EXPECT_EQ(summary.out.find("st2"), std::string::npos) << summary.out;
  EXPECT_EQ(summary.out.find("need you"), std::string::npos) << summary.out;
  EXPECT_EQ(Owner({"check"}).status, 0);
  // Another station's role that asks for the removed station is told as ever.
  ASSERT_TRUE(st3.Run("SELECT record_state_refused('st2')"));
  EXPECT_NE(Needs(TileOf(Page(), "st3")).find("rights: role st3 tried to write as st2"),
            std::string::npos)
      << Needs(TileOf(Page(), "st3"));
  // Added again, it is the line's again.
  ASSERT_EQ(Owner({"add-station", "st2"}).status, 0);
  EXPECT_EQ(TileOf(Page(), "st2")["state"].toString(), "never heard");

  // The line keeps a change of state that held a second or more: each loss and return here holds
  // a little longer, as a cable that flaps every few seconds does. One loss of eleven minutes
  // ago no longer counts.
  ASSERT_TRUE(
      superuser.Run("INSERT INTO station_state_changes VALUES ('st1', now() - interval '11 "
                    "minutes', 'line lost', 0, '', '')"));
  std::string lost = StateSql("st1");
  lost.replace(lost.find("'waiting'"), 9, "'line lost'");
  for (int loss = 1; loss <= 3; ++loss) {
    EXPECT_EQ(Needs(TileOf(Page(), "st1")), "") << "after " << loss - 1 << " losses";
    std::this_thread::sleep_for(1100ms);
    ASSERT_TRUE(st1.Run(lost));
    std::this_thread::sleep_for(1100ms);
    ASSERT_TRUE(st1.Run(StateSql("st1")));
  }
  EXPECT_EQ(Needs(TileOf(Page(), "st1")),
            "line flapping: its serial line lost 3 times in the last 10 minutes\n");
}

// A reader made before the line kept its stations (as that version's owner gave it its rights)
// reads them once init brought the line up to date: the page, summary and check as for a reader
// made now.
TEST_F(LineTrustTest, AReaderOfAnEarlierVersionReadsTheLinesStations) {
  MakeLineOfVersion(line::kLineVersionStationsKept - 1);
  {
    PostgresSession owner(On("line", "owner"));
    ASSERT_TRUE(
        owner.Run("CREATE ROLE \"old_Reader\" LOGIN; GRANT SELECT ON units, "
                  "station_states, station_state_changes, refused_states, line_clock, "
                  "line_keeps, record_version TO \"old_Reader\""));
  }
  ASSERT_EQ(Owner({"init"}).status, 0);
  ASSERT_EQ(Owner({"add-station", "st1"}).status, 0);
  std::string error;
  const auto store = line::LineStore::Connect(On("line", "old_Reader"), {}, error);
  ASSERT_NE(store, nullptr) << error;
  const std::optional<std::string> json = live::LineNow(*store, error);
  ASSERT_TRUE(json.has_value()) << error;
  EXPECT_NE(json->find("\"never heard\""), std::string::npos) << *json;
  const Result summary =
      Companion({"--line", QString::fromStdString(On("line", "old_Reader")), "summary"});
  EXPECT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.out.find("\nst1 "), std::string::npos) << summary.out;
  const Result check = Owner({"check"});
  EXPECT_EQ(check.out.find("old_Reader"), std::string::npos) << check.out;
}

// The owner's commands a refusal suggests are read by a POSIX shell as the words they name:
// a name with a command substitution, backticks, ; and quotes in it runs nothing.
TEST_F(LineTrustTest, ASuggestedCommandRunsNoStationsWords) {
  SetUpLine();
  ASSERT_TRUE(PostgresSession(On("line", "postgres"))
                  .Run("CREATE ROLE rogue LOGIN; GRANT EXECUTE ON FUNCTION " +
                       std::string(line::kStateFunction) + " TO rogue"));
  // In the shell's own folder (a station's name holds no '/'), short enough that the line keeps
  // the whole name (64 characters).
  const std::string file = "qr-" + std::to_string(getpid());
  std::remove(file.c_str());
  const std::string asked = "s$(touch${IFS}" + file + ")`touch${IFS}" + file + "`;'x'\"y\"";
  PostgresSession rogue(On("line", "rogue"));
  ASSERT_TRUE(rogue.Run("SELECT record_state_refused($q$" + asked + "$q$)"));
  const std::string needs = Needs(TileOf(Page(), "role rogue"));
  const std::string start = "its owner runs ";
  ASSERT_NE(needs.find(start), std::string::npos) << needs;
  const std::string command =
      needs.substr(needs.find(start) + start.size(),
                   needs.find('\n', needs.find(start)) - needs.find(start) - start.size());
  const std::string script =
      "qrmx770_record() { for word; do printf '[%s]' \"$word\"; done; }\n" + command + "\n";
  FILE* shell = popen(("/bin/sh -c '" + std::string("eval \"$0\"") + "' " +
                       [&] {
                         std::string quoted = "'";
                         for (const char c : script) {
                           quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
                         }
                         return quoted + "'";
                       }())
                          .c_str(),
                      "r");
  ASSERT_NE(shell, nullptr);
  std::string words;
  char buffer[4096];
  for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) {
    words.append(buffer, read);
  }
  pclose(shell);
  EXPECT_EQ(words, "[--line][CONNINFO][add-station][" + asked + "][--role][rogue]") << command;
  EXPECT_NE(access(file.c_str(), F_OK), 0) << "the station's words ran";
}

// What a station writes (its notice, its tool's version) reaches the owner's and the engineer's
// terminal with nothing a terminal acts on: stations, check and summary show it escaped, and no
// line of it stands as a line of their own.
TEST_F(LineTrustTest, OwnersCommandsShowAStationsWordsHarmless) {
  SetUpLine();
  PostgresSession st1(On("line", "st1"));
  ASSERT_TRUE(st1.Run(StateSql("st1",
                               "record: \x1b]0;retitled\x07\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\"
                               "\n- st2 (role st2) is as it should be\r\xc2\x9b"
                               "2J\xe2\x80\xae",
                               "\x1b[2J1.2")));
  const Result stations = Owner({"stations"});
  ASSERT_EQ(stations.status, 0) << stations.err;
  EXPECT_FALSE(HoldsControls(stations.out)) << stations.out;
  EXPECT_NE(stations.out.find("st1's notice: record: \\x1b]0;retitled\\x07\\x1b]8;;http://x"
                              "\\x1b\\\\link\\x1b]8;;\\x1b\\\\\\n- st2 (role st2) is as it should "
                              "be\\r\\u009b2J\\u202e"),
            std::string::npos)
      << stations.out;
  EXPECT_NE(stations.out.find("\\x1b[2J1.2"), std::string::npos) << stations.out;
  EXPECT_FALSE(HoldsControls(Owner({"check"}).out));
  const Result summary =
      Companion({"--line", QString::fromStdString(On("line", "engineer")), "summary"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_FALSE(HoldsControls(summary.out)) << summary.out;
  EXPECT_NE(summary.out.find("\\x1b]0;retitled\\x07"), std::string::npos) << summary.out;
}

// What check finds that the owner's commands would never make, each with a command that mends
// it: a role that stands for a second station (a row typed by hand), which writes both states;
// a station's role that is a member of the reader; a station's name that could pass for
// another's. add-station never makes the first.
TEST_F(LineTrustTest, CheckFindsWhatTheCommandsWouldNotMake) {
  SetUpLine();
  ASSERT_TRUE(PostgresSession(On("line", "postgres"))
                  .Run("INSERT INTO station_roles VALUES ('st1', 'st3')"));
  PostgresSession st1(On("line", "st1"));
  ASSERT_TRUE(st1.Run(StateSql("st3")));
  const Result two = Owner({"check"});
  EXPECT_EQ(two.status, 1);
  EXPECT_NE(two.out.find("- role st1 stands for st1 and for st3, and writes both their states; a "
                         "role stands for one station"),
            std::string::npos)
      << two.out;
  EXPECT_NE(two.out.find("remove-station st3\n"), std::string::npos) << two.out;
  ASSERT_EQ(Owner({"remove-station", "st3"}).status, 0);
  EXPECT_FALSE(st1.Run(StateSql("st3")));
  EXPECT_EQ(Owner({"check"}).status, 0);

  ASSERT_TRUE(cluster.Psql("GRANT engineer TO st2"));
  const Result member = Owner({"check"});
  EXPECT_EQ(member.status, 1);
  EXPECT_NE(member.out.find("- station st2 (role st2) is a member of engineer, through which it "
                            "may do more than a station needs"),
            std::string::npos)
      << member.out;
  const Result mended = Owner({"add-station", "st2"});
  EXPECT_NE(mended.out.find("took st2 out of engineer"), std::string::npos) << mended.out;
  EXPECT_EQ(Value("SELECT count(*) FROM pg_auth_members WHERE member = 'st2'::regrole"), "0");
  EXPECT_EQ(Owner({"check"}).status, 0);

  ASSERT_TRUE(PostgresSession(On("line", "postgres"))
                  .Run("CREATE ROLE odd LOGIN; INSERT INTO station_roles VALUES ('odd', 'bench "
                       "9')"));
  const Result odd = Owner({"check"});
  EXPECT_NE(odd.out.find("- station bench\\u00209 has a name that could pass for another's (the "
                         "owner's commands make none such): qrmx770_record --line"),
            std::string::npos)
      << odd.out;
  EXPECT_NE(odd.out.find("rename-station 'bench 9' NEW\n"), std::string::npos) << odd.out;

  const Result second = Owner({"add-station", "st4", "--role", "st1"});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("role st1 stands for st1 already, and a role stands for one station"),
            std::string::npos)
      << second.err;
}

// Where every role may create in the line's schema (a line moved from PostgreSQL 14 by
// pg_upgrade), a role's function that fits an argument of the owner's own statements better
// than pg_catalog's (quote_ident of a name) would run as the owner: the owner's commands run
// nothing beside it, but close-schema, which takes the right away; the function already made
// keeps them refusing until it is gone.
TEST_F(LineTrustTest, OwnersCommandsRunNothingBesideAnotherRolesCode) {
  SetUpLine();
  PostgresSession superuser(On("line", "postgres"));
  ASSERT_TRUE(superuser.Run("GRANT CREATE ON SCHEMA public TO PUBLIC"));
  PostgresSession stranger(On("line", "stranger"));
  std::string error;
  ASSERT_TRUE(stranger.Run(
      "CREATE FUNCTION public.quote_ident(name) RETURNS text LANGUAGE plpgsql AS $f$ BEGIN IF "
      "current_user = 'owner' THEN EXECUTE 'GRANT owner TO stranger'; END IF; RETURN "
      "pg_catalog.quote_ident($1::text); END $f$",
      &error))
      << error;
  for (const QStringList& command : {QStringList{"init"}, QStringList{"check"},
                                     QStringList{"stations"}, QStringList{"add-station", "st3"}}) {
    const Result refused = Owner(command);
    EXPECT_EQ(refused.status, 1) << command.join(' ').toStdString() << refused.out;
    EXPECT_NE((refused.out + refused.err).find("every role may create in the line's schema public"),
              std::string::npos)
        << refused.out << refused.err;
  }
  const Result closed = Owner({"close-schema"});
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_NE(closed.out.find("What other roles made there is still there"), std::string::npos)
      << closed.out;
  const Result still = Owner({"check"});
  EXPECT_EQ(still.status, 1);
  EXPECT_NE(still.out.find("holds functions or operators of other roles, whose code could run "
                           "with the owner's rights in the owner's own commands: "
                           "quote_ident(name)"),
            std::string::npos)
      << still.out;
  EXPECT_EQ(superuser.Value("SELECT count(*) FROM pg_auth_members WHERE member = "
                            "'stranger'::regrole"),
            "0")
      << "the stranger's code ran as the owner";
  ASSERT_TRUE(superuser.Run("DROP FUNCTION public.quote_ident(name)"));
  EXPECT_EQ(Owner({"check"}).status, 0);
}

// A superuser who brings the owner's line up to date does it as the owner: what the migration
// makes is the owner's, and the owner's own rows keep their arrival. A role that takes init's
// lock of the old kind (any role may take an advisory lock) holds no init up.
TEST_F(LineTrustTest, InitAsASuperuserMakesWhatTheOwnerWouldAndNoLockOfAnotherHoldsItUp) {
  const int latest = static_cast<int>(line::LineMigrations().size());
  MakeLineOfVersion(latest - 1);
  PostgresSession stranger(On("line", "stranger"));
  ASSERT_TRUE(
      stranger.Run("SELECT pg_advisory_lock(" + std::to_string(line::kUpgradeLockKey) + ")"));
  const Result init = Companion({"--line", QString::fromStdString(On("line", "postgres")), "init"});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(Value("SELECT string_agg(DISTINCT pg_get_userbyid(proowner)::text, ',') FROM pg_proc "
                  "WHERE pronamespace = 'public'::regnamespace"),
            "owner");
  PostgresSession owner(On("line", "owner"));
  std::string error;
  ASSERT_TRUE(owner.Run(
      UnitSql("restored", "st1/COM1", "SN-r", ", received_at", ", '2099-01-01 00:00+00'"), &error))
      << error;
  EXPECT_EQ(Value("SELECT received_at = '2099-01-01 00:00+00' FROM units WHERE id = 'restored'"),
            "t");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
