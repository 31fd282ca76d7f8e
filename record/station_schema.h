#pragma once

#include <string>
#include <vector>

#include "record/unit_columns.h"

namespace record {

// The station's SQLite record, version by version: every change to its tables is a numbered
// migration here. Each migration takes the record from the version before it to its own (the
// first makes the tables), and runs in a transaction of its own that also sets the version,
// PRAGMA user_version. A record made before its version was kept says 0 and is known by the
// columns of its units. (The line's database has its own list: line/line_schema.h.)

// How SQLite spells the columns' types.
inline constexpr SqlTypes kStationTypes{"TEXT", "BLOB", "INTEGER"};

const std::vector<std::string>& StationMigrations();
// The version of a record that keeps none, from its units' columns; 0 when they are no version's.
int StationVersionByColumns(const std::vector<std::string>& columns);

// What the station's versions brought, for the code that needs it.
inline constexpr int kStationVersionForwarded = 2;     // units.forwarded
inline constexpr int kStationVersionLineRefusals = 3;  // the table central_refusals
inline constexpr int kStationVersionSettledRefusals = 4;  // what became of each refusal

// units.forwarded: waiting to go to the line's database, taken by it, or refused by it.
inline constexpr int kWaiting = 0;
inline constexpr int kForwarded = 1;
inline constexpr int kRefusedByLine = 2;

// What became of a unit the line refused (central_refusals.settled): nothing yet while it is
// set aside, or one of these.
inline constexpr char kLetIn[] = "let in";
inline constexpr char kDismissed[] = "dismissed";

}  // namespace record
