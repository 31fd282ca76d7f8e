#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "record/unit_columns.h"

namespace record {

// The record's tables, version by version, in both stores: every change to a table is a
// numbered migration here. Each migration takes a store from the version before it to its own
// (the first makes the tables), and runs in a transaction of its own that also sets the
// version. Adding a column of units: its member in UnitRecord, its entry in kUnitColumns
// (added_later), and a migration AddUnitsColumn("name", ...) in each list; nothing else.

// How each store spells the columns' types.
inline constexpr SqlTypes kStationTypes{"TEXT", "BLOB", "INTEGER"};
inline constexpr SqlTypes kCentralTypes{"text", "bytea", "bigint"};

// The migration that adds a column of units, from its entry in kUnitColumns (marked
// added_later): empty in the units there already.
std::string AddUnitsColumn(std::string_view name, const SqlTypes& types);

// The station's SQLite record; its version is PRAGMA user_version. A record made before its
// version was kept says 0 and is known by the columns of its units.
const std::vector<std::string>& StationMigrations();
// The version of a record that keeps none, from its units' columns; 0 when they are no version's.
int StationVersionByColumns(const std::vector<std::string>& columns);

// What the station's versions brought, for the code that needs it.
inline constexpr int kStationVersionForwarded = 2;       // units.forwarded
inline constexpr int kStationVersionCentralRefusals = 3;  // the table central_refusals

// units.forwarded: waiting to go to the line's database, taken by it, or refused by it.
inline constexpr int kWaiting = 0;
inline constexpr int kForwarded = 1;
inline constexpr int kRefusedCentrally = 2;

// The line's central PostgreSQL database; its version is the one row of record_version, which
// every role may read. A database made before that table says 1 by having units and 0 by not.
const std::vector<std::string>& CentralMigrations();
// Its version as the owner's and the stations' connections ask for it: one row of one number,
// or -1 when the version table must be read (SELECT version FROM record_version).
inline constexpr char kCentralVersionSql[] =
    "SELECT CASE WHEN to_regclass('record_version') IS NOT NULL THEN -1 "
    "WHEN to_regclass('units') IS NOT NULL THEN 1 ELSE 0 END::text";
inline constexpr char kCentralVersionTableSql[] = "SELECT max(version)::text FROM record_version";
// What the central database tells its listeners (LISTEN): units were added; a station's state
// changed (the station's name as the payload).
inline constexpr char kUnitsChannel[] = "qrmx770_units";
inline constexpr char kStationsChannel[] = "qrmx770_stations";
// The version that brought the stations' states, and stations that write only as themselves.
inline constexpr int kCentralVersionStationStates = 3;
// What the owner grants, once the tables are made: a station's role adds units and writes its
// state, as the station named (units as that name and a port) and no other; a reader's role
// reads. SQL statements, the names quoted as SQL quotes them.
std::string StationGrants(std::string_view role, std::string_view station);
std::string ReaderGrants(std::string_view role);
// How a migration past the first sets the version, in its transaction.
std::string SetCentralVersionSql(int version);

}  // namespace record
