#pragma once

#include <string>
#include <utility>
#include <vector>

#include "record/unit_record.h"

namespace record {

// One day of the production record, by the stations' local dates.
struct DaySummary {
  std::string day;
  int units = 0;
  int passed = 0;
  int failed = 0;
  int without_verdict = 0;
  // Of the serial numbers tried that day, the share whose first unit that day passed.
  double first_pass_yield = 0;
  // Of the units with a verdict, the median time as the time panel showed it.
  double median_seconds = 0;
  // The failure messages of the day's failed units, most frequent first (at most three); the
  // "done=" line that follows the firmware message is not one of its own.
  std::vector<std::pair<std::string, int>> top_failures;
};

// The units must be ordered by their start.
std::vector<DaySummary> Summarize(const std::vector<UnitRecord>& units);

// A MAC or SN written into more than one unit that passed.
struct Duplicate {
  std::string field;  // "MAC" or "SN"
  std::string value;
  std::vector<std::string> unit_ids;
};
std::vector<Duplicate> FindDuplicates(const std::vector<UnitRecord>& units);

// The units as CSV (RFC 4180, UTF-8, CR LF), with a header line; the identity command's
// control bytes are written as \r, \n or \xHH, and a field that a spreadsheet would read as a
// formula starts with an apostrophe.
std::string ToCsv(const std::vector<UnitRecord>& units);

}  // namespace record
