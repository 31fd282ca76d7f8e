#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alerts/attention.h"
#include "line/line_store.h"
#include "reports/report.h"

namespace reports {

// What the line says of its stations now, read once for the live page, its alerts and
// summary's section of what the stations hold alike: each station's facts, what it needs the
// engineer for by the rules (attention.h), and what a tile shows beside them.

// The line's clock at the snapshot: its time zone, its day, its time of day, and the time in
// milliseconds since the epoch, from which ages are counted.
struct LineClock {
  std::string zone;
  std::string today;
  std::string time;
  std::int64_t now_ms = 0;
};
std::optional<LineClock> ReadLineClock(line::LineStore& store, std::string& error);

// What the units of the line's day say for the rules: the line's day so far, and of each station
// (its name, without the port) its latest failures in a row and the serial numbers first tried
// in the last hour with those of them that passed at once (only those fields set). It changes
// only as units arrive, so that a reader that reads the line again and again keeps it.
struct DayFacts {
  alerts::LineDay line;
  std::map<std::string, alerts::StationFacts> units;
};
// `line_day`: the line's summary of the day when the caller read it already (the page does).
std::optional<DayFacts> ReadDayFacts(line::LineStore& store, const std::string& today,
                                     const std::vector<DaySummary>* line_day, std::string& error);

// A station now: its facts and needs, and what its tile shows beside them. One the owner added
// that was never heard has the state "never heard" and no `heard_ms`; one heard of only through
// the line's refusal of its role's state has the state "refused".
struct StationNow {
  alerts::StationFacts facts;
  std::vector<alerts::Attention> needs;
  std::string version;
  int step = 0;
  std::string mac;
  std::string sn;
  std::optional<std::int64_t> unit_started_ms;
  std::string day;  // of its tallies
  int passed = 0;
  int failed = 0;
  std::string waiting_since;  // its oldest unsent unit's, YYYY-MM-DD HH:MM:SS; "" with none
  std::optional<std::int64_t> waiting_since_ms;
  std::string failure;
  std::optional<std::int64_t> heard_ms;
  std::string heard;  // when it was last heard (or added), YYYY-MM-DD HH:MM:SS
};
struct StationsNow {
  // Those that need the engineer first, then the rest, each in the order a person counts names.
  std::vector<StationNow> stations;
  int left_out = 0;  // states the readers cannot read, made before the line refused them
};
// `at_most`: of the states and of the stations never heard, the first so many by name (0 for
// all of them).
std::optional<StationsNow> ReadStationsNow(line::LineStore& store, const LineClock& clock,
                                           const DayFacts& day,
                                           const alerts::AttentionLimits& limits, int at_most,
                                           std::string& error);

}  // namespace reports
