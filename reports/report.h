#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alerts/attention.h"
#include "record/unit_record.h"

namespace reports {

using record::UnitRecord;


// One day of the production record, by the stations' local dates, for the whole line or for one
// station. A serial number stands for a physical unit, tried once or more: a unit without an
// SN stands for itself.
struct DaySummary {
  std::string day;
  std::string station;  // empty for the whole line
  int units = 0;
  int passed = 0;
  int failed = 0;
  int without_verdict = 0;
  int not_armed = 0;  // units without an SN: followed without a scan
  // The serial numbers whose first unit in the record is of this group (tried for the first
  // time), those of them whose first unit passed, and those whose latest unit passed.
  int serials = 0;
  int first_passes = 0;
  int final_passes = 0;
  // Units of a serial number tried before: every unit with an SN but its first.
  int retests() const { return units - not_armed - serials; }
  // Shares of the serial numbers tried for the first time; none when there were none.
  std::optional<double> first_pass_yield() const { return Share(first_passes); }
  std::optional<double> final_yield() const { return Share(final_passes); }
  // Of the units with a verdict, the time from start to end: the median and the 90th
  // percentile, each interpolated between the two nearest units as PostgreSQL's
  // percentile_cont does.
  double median_seconds = 0;
  double p90_seconds = 0;
  // The failure messages of the failed units, most frequent first (at most three, ties in
  // byte order); the "done=" line that follows the firmware message is not one of its own.
  std::vector<std::pair<std::string, int>> top_failures;

  bool operator==(const DaySummary&) const = default;

 private:
  std::optional<double> Share(int passes) const {
    return serials == 0 ? std::nullopt : std::optional(double(passes) / serials);
  }
};

// The summaries by their day and station, for what later queries of a report add to each. A
// key that no summary has finds nothing: a unit written between two queries may bring one.
class SummaryIndex {
 public:
  explicit SummaryIndex(std::vector<DaySummary>& days) {
    for (DaySummary& day : days) {
      by_key_[{day.day, day.station}] = &day;
    }
  }
  DaySummary* Find(const std::string& day, const std::string& station) const {
    const auto found = by_key_.find({day, station});
    return found == by_key_.end() ? nullptr : found->second;
  }

 private:
  std::map<std::pair<std::string, std::string>, DaySummary*> by_key_;
};

// The most failure messages a summary names per day, found among the first
// line::kErrorsCounted characters of each failed unit's messages (where the first failure always
// is).
inline constexpr int kTopFailures = 3;

// How often one failure message was listed, over a whole range of days.
struct FailureCount {
  std::string message;
  int units = 0;
  bool operator==(const FailureCount&) const = default;
};

// The units with a verdict whose time from start to end falls in [from, from + width) seconds.
struct TimeBucket {
  int from_seconds = 0;
  int units = 0;
  bool operator==(const TimeBucket&) const = default;
};

// A MAC or SN written into more than one unit that passed.
struct Duplicate {
  std::string field;  // "MAC" or "SN"
  std::string value;
  std::vector<std::string> unit_ids;  // oldest first
  bool operator==(const Duplicate&) const = default;
};

// What a station still held, unforwarded, when the line's database last heard from it.
struct StationBacklog {
  std::string station;
  int waiting = 0;
  std::string waiting_since;  // the oldest such unit's start; empty with none
  std::string heard_at;
  bool silent = false;        // not heard for the backlogs' silent_after_seconds
  std::string state;          // as the station last said it: "running", "line lost", ...
  bool gone = false;          // its tool has closed its connection to the line
  std::vector<alerts::Attention> needs;  // what it needs the engineer for (attention.h)
  bool operator==(const StationBacklog&) const = default;
};
// Every station's backlog, its times as the line's clock (in `zone`) tells them; the states
// left out, made before the line refused what cannot be read.
struct StationBacklogs {
  std::string zone;
  std::vector<StationBacklog> stations;
  int left_out = 0;
  int silent_after_seconds = 0;  // as the rules count it (attention.h)
};

// A time as H:MM:SS, to the nearest second; a share as a percentage with one decimal ("33.3%"),
// or "-" when there is none.
std::string ClockText(double seconds);
std::string PercentText(std::optional<double> share);

// The units as CSV (RFC 4180, UTF-8, CR LF): a header line, then a line per unit. The identity
// command's control bytes are written as \r, \n or \xHH, and a field that a spreadsheet would
// read as a formula starts with an apostrophe.
//
// Where the lines go: a file or a pipe takes every field's bytes as they are; a terminal is shown
// each field (its formula guard included) as quoting::ForTerminal writes it before it is quoted,
// so that no field a station wrote moves, colours, retitles or links on the reader's terminal,
// and each unit stays on its line.
enum class CsvTo { kFile, kTerminal };
std::string CsvHeader();
std::string CsvLine(const UnitRecord& unit, CsvTo to = CsvTo::kFile);

}  // namespace reports
