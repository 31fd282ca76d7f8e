#pragma once

#include <string>
#include <vector>

namespace record {

// The station's record, version by version. Each migration takes a record from the version
// before it to its own (the first makes a new record), and runs in a transaction of its own
// that also sets the record's version (PRAGMA user_version). A record made before its version
// was kept in it says 0 and is known by the columns of its units.
const std::vector<std::string>& StationMigrations();

// The version of a record that keeps none, from its units' columns; 0 when they are no version's.
int StationVersionByColumns(const std::vector<std::string>& columns);

// What the versions brought, for the code that needs it.
inline constexpr int kStationVersionForwarded = 2;        // units.forwarded
inline constexpr int kStationVersionCentralRefusals = 3;  // the table central_refusals

// units.forwarded: waiting to go to the line's database, taken by it, or refused by it.
inline constexpr int kWaiting = 0;
inline constexpr int kForwarded = 1;
inline constexpr int kRefusedCentrally = 2;

}  // namespace record
