#pragma once

#include <string>

namespace reports {

// What a store's SQL spells its own way in the summary.
struct SummaryDialect {
  // A unit's time from its start to its end, in milliseconds, from the units table's columns,
  // and the columns it needs beside the start and the end: ", ..." or "".
  const char* unit_milliseconds;
  const char* time_columns;
  // An aggregate as the store reads its results (PostgreSQL's come as text).
  std::string (*result)(const std::string& aggregate);
  // What follows "ORDER BY day, station" so that stations sort byte by byte.
  const char* station_order;
  // More columns after the counts, from the same groups of `u`: ", ..." or "".
  const char* more_columns;
};

// The summary per day (or per station and day) of the units `where` takes, one row a group:
// day, [station,] units, PASS, FAIL, no verdict, not armed (no SN), serial numbers, their first
// passes and their final passes, then the dialect's more columns. A serial number belongs to
// the group of its first unit in the whole record, its first pass is whether that unit passed
// and its final pass whether its latest unit did; a unit without an SN is no serial number's.
// `where` is a condition on the units table's columns, which the SQL repeats: its parameters
// are numbered ones, the caller's; `every_unit` when it takes every unit.
std::string SummarySql(const SummaryDialect& dialect, const std::string& where, bool by_station,
                       bool every_unit);

// PostgreSQL: a unit's messages as the line's counts of failures read them
// (line::ErrorsCountedSql).
std::string ErrorsCounted();

// The summary's counts after the group's keys, in SummarySql's order.
inline constexpr int kSummaryCounts = 8;

}  // namespace reports
