#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "record/unit_columns.h"

namespace line {

// The line's PostgreSQL database, version by version: every change to its tables, its grants
// and its row-level security is a numbered migration here, made by the tables' owner (init).
// Each migration takes the database from the version before it to its own (the first makes the
// units table) and runs in a transaction of its own that also sets the version. Its version is
// the one row of record_version, which every role may read; a database made before that table
// says 1 by having units and 0 by not. (A station's record has its own list:
// record/station_schema.h.)

// How PostgreSQL spells the columns' types.
inline constexpr record::SqlTypes kLineTypes{"text", "bytea", "bigint"};

const std::vector<std::string>& LineMigrations();
// The migration that takes the line to `version` (1 for the first), for its schema as SQL names
// it (kLineSchemaSql): what the runner runs.
std::string LineMigration(int version, std::string_view schema);
inline constexpr char kLineSchemaSql[] =
    "SELECT pg_catalog.quote_ident(CAST(pg_catalog.current_schema() AS pg_catalog.text))";
// What the runner runs after every migration, in its transaction: every function of the line's
// (record_..., the units' owner's, in the session's schema) on the search path pg_catalog, the
// line's schema, pg_temp, whatever the migration replaced, so that no function running as the
// owner finds a table, view or function another role made (a temporary one first of all).
extern const char kPinLineFunctionsSql[];
// Its version as the owner's and the stations' connections ask for it: one row of one number,
// or -1 when the version table must be read (SELECT version FROM record_version).
inline constexpr char kLineVersionSql[] =
    "SELECT CASE WHEN to_regclass('record_version') IS NOT NULL THEN -1 "
    "WHEN to_regclass('units') IS NOT NULL THEN 1 ELSE 0 END::text";
inline constexpr char kLineVersionTableSql[] = "SELECT max(version)::text FROM record_version";
// How a migration past the first sets the version, in its transaction.
std::string SetLineVersionSql(int version);

// What the line's database tells its listeners (LISTEN): units were added; a station's state
// changed (the station's name as the payload).
inline constexpr char kUnitsChannel[] = "qrmx770_units";
inline constexpr char kStationsChannel[] = "qrmx770_stations";
// The version that brought the stations' states, and stations that write only as themselves.
inline constexpr int kLineVersionStationStates = 3;

// The function a station writes its state with, as grants name it (an earlier tool's, without
// the failure, is kept beside it for the stations that still run that tool).
inline constexpr char kStateFunction[] =
    "record_station_state(text, text, text, integer, text, text, bigint, text, integer, integer, "
    "integer, text, text, text)";
inline constexpr char kEarlierStateFunction[] =
    "record_station_state(text, text, text, integer, text, text, bigint, text, integer, integer, "
    "integer, text, text)";
// A station's tool whose state the line refused for the role it writes as tells the line which
// station it asked for; the line names the cause (refused_states, one row per role, which the
// page and the reports read until the role's state is taken).
inline constexpr char kStateRefusedSql[] = "SELECT record_state_refused($1)";
// What a station's connections call themselves, so that a reader can see whether the station's
// tool still holds one (pg_stat_activity shows every session's role and application name).
inline constexpr char kStationApplication[] = "qrmx770 station";

// The line's time zone, in which the page tells the line's day and its times: set to the
// server's by init when the owner has set none (one row, answering the zone set now).
inline constexpr char kSetLineTimeZoneSql[] =
    "INSERT INTO line_clock (time_zone) SELECT current_setting('TimeZone') "
    "WHERE NOT EXISTS (SELECT 1 FROM line_clock) RETURNING time_zone";
inline constexpr char kLineTimeZoneSql[] =
    "SELECT coalesce((SELECT time_zone FROM line_clock), current_setting('TimeZone'))";

// A text column of the units as the time it holds, or NULL where it holds no time: what every
// reader casts with, and what the tables ask of a new unit.
std::string TimeOrNull(std::string_view column);
// The rules that keep a row readable, by name: init lists the rows already there that break
// them (made before the rules were), and readers leave those out.
inline constexpr char kUnitsReadable[] = "units_readable";
// What a reader reads.
inline constexpr char kReaderTables[] =
    "units, station_states, station_state_changes, refused_states, line_stations, unit_serials, "
    "unit_figures, unit_failures, unit_times";
inline constexpr char kStatesReadable[] = "station_states_readable";
// Every table of the line's.
inline constexpr char kLineTables[] =
    "units, station_roles, station_states, station_state_changes, line_clock, line_keeps, "
    "refused_states, record_version, station_renames, station_orders, line_stations, "
    "unit_serials, unit_figures, unit_failures, unit_times";
// How long a station's statement may run (adding units, writing its state), and how far in the
// future of its arrival a unit may have ended (a station's clock a little ahead).
inline constexpr int kStationStatementSeconds = 10;
// What a station's role has set for its sessions (ALTER ROLE ... SET): its statements, its waits
// for a lock and its transactions left idle bounded, so that a station cannot hold the line's
// tables from init or the others. (Its tool sets its own statement limit beside them.)
struct RoleSetting {
  const char* name;
  int seconds;
  // As PostgreSQL writes it: "10s".
  std::string Value() const { return std::to_string(seconds) + "s"; }
};
inline constexpr RoleSetting kStationRoleSettings[] = {
    {"statement_timeout", kStationStatementSeconds},
    {"lock_timeout", 5},
    {"idle_in_transaction_session_timeout", kStationStatementSeconds},
};
inline constexpr int kClockAheadSeconds = 120;
// What the line says of a unit from a station whose clock is ahead.
inline constexpr char kClockAheadCause[] = "the station's clock is ahead";

inline constexpr char kUnitTextsBounded[] =
    "length(station) <= 200 AND length(mac) <= 64 AND length(sn) <= 64 AND length(ended_by) <= 64 "
    "AND length(errors) <= 65536";
inline constexpr char kStateBounded[] =
    "length(station) <= 128 AND length(unit_mac) <= 64 AND length(unit_sn) <= 64 AND "
    "length(trouble) <= 1000 AND length(failure) <= 1000 AND isfinite(heard_at) AND "
    "(unit_started IS NULL OR isfinite(unit_started)) AND "
    "(waiting_since IS NULL OR isfinite(waiting_since))";
// The advisory lock that makes one init at a time.
inline constexpr int kUpgradeLockKey = 770770;
// What a new unit must hold to be taken, as SQL.
std::string UnitsReadableCheck();
// The stations the session's role stands for, as one text ("" for none).
inline constexpr char kStationsOfSessionSql[] = "SELECT record_stations_of_session()";

// What the owner grants, once the tables are made: a station's role adds units and writes its
// state, as the station named (units as that name and a port) and no other; a reader's role
// reads. SQL statements, the names quoted as SQL quotes them. A station's are three: its right to
// add units, its right to write its state, and the station it stands for.
std::string StationGrants(std::string_view role, std::string_view station);
// What bounds a station's role's sessions (kStationRoleSettings), which the grants include.
std::string BoundStationSql(std::string_view role);
std::string GrantUnitsSql(std::string_view role);
std::string GrantStateSql(std::string_view role);
std::string MapRoleSql(std::string_view role, std::string_view station);
std::string ReaderGrants(std::string_view role);
// What a station's role no longer has once its station is removed: its right to add units and
// to write its state.
std::string RevokeStationSql(std::string_view role);
// A role's name as SQL names it ("name", quotes doubled), and a text as SQL writes it.
std::string QuotedName(std::string_view name);
std::string QuotedText(std::string_view text);

// What the line's owner said of this role's station by command (version 9), as its tool asks
// for it: the names its station had before the owner renamed it, each with the name now; the
// owner's orders on the units the station set aside, not yet carried out; and one carried out.
inline constexpr int kLineVersionNamedByCommand = 9;
// The stations as the owner set them up, added and removed (version 11): what the readers read
// of the stations never heard and of those removed.
inline constexpr int kLineVersionStationsKept = 11;
// How much of a failed unit's messages the line's counts of failures read: its whole lines
// within the first kErrorsCounted characters (where the first failure always is), so that no
// unit's messages cost more to split than that however many lines its station wrote.
inline constexpr int kErrorsCounted = 1000;
// `column`, a unit's messages, as the counts of failures read them.
std::string ErrorsCountedSql(std::string_view column);
// Each serial number's first and latest unit, and the units' figures per day, hour and station,
// kept as units arrive (version 13): what the reports and the page read in place of the units.
inline constexpr int kLineVersionFiguresKept = 13;
// Whether the unit `u` is its serial number's first try, the one that started first, as the
// reports, the page and its alerts all count it.
inline constexpr char kFirstTrySql[] =
    "(u.sn <> '' AND EXISTS (SELECT 1 FROM unit_serials f WHERE f.sn = u.sn AND f.first_id = "
    "u.id))";
inline constexpr char kStationRenamesSql[] =
    "SELECT old_station, new_station FROM record_station_renames()";
inline constexpr char kStationOrdersSql[] =
    "SELECT id::text, station, kind FROM record_station_orders()";
inline constexpr char kStationOrderDoneSql[] = "SELECT record_station_order_done($1::bigint, $2)";
inline constexpr char kLetIn[] = "let in";
inline constexpr char kDismiss[] = "dismiss";

}  // namespace line
