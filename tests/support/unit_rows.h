#pragma once

#include <string>

// SQL that adds units as a station adds them, under `station` (its name and port): one for each
// row of `rows` (a FROM clause naming a column `n`), `id`, `day` (YYYY-MM-DD), `sn`, `errors` and
// `transcript` SQL expressions over it, their times that day's morning.
inline std::string UnitsAdded(const std::string& station, const std::string& rows,
                              const std::string& id, const std::string& day,
                              const std::string& verdict, const std::string& sn,
                              const std::string& errors,
                              const std::string& transcript = "'\\x72'") {
  return "INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, "
         "mac, sn, identity_command, verdict, ended_by, errors, elapsed_seconds, transcript) "
         "SELECT " + id + ", '" + station + "', " + day + " || 'T01:00:00.000Z', " + day +
         " || 'T09:00:00.000+08:00', " + day + " || 'T01:00:30.000Z', " + day +
         " || 'T09:00:30.000+08:00', '00:1A:2B:3C:4D:07', " + sn + ", NULL, '" + verdict +
         "', 'verdict', " + errors + ", 30, " + transcript + " FROM " + rows;
}
