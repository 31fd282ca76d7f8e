#pragma once

#include <string>

// Puts the line on UTC-12's day, and the clock of every session opened after with it: that
// day begins at noon UTC, so that a unit dated "today" (to_char(now(), ...)) at a fixed UTC time
// before noon, as UnitsAdded dates them, has always ended before the server's now, whenever the
// test runs. On UTC's own day the line would refuse it as ahead of its clock until that hour.
inline constexpr char kOnADayWhoseMorningIsPast[] =
    "ALTER ROLE ALL SET timezone = 'Etc/GMT+12'; INSERT INTO line_clock (time_zone) VALUES "
    "('Etc/GMT+12') ON CONFLICT (one_row) DO UPDATE SET time_zone = EXCLUDED.time_zone;";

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
