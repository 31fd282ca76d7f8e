#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "record/unit_record.h"
#include "reports/report.h"

namespace reports {

using record::UnitRecord;


// Which units a listing takes: by the day their start falls on at the station ("YYYY-MM-DD",
// inclusive), by verdict, by MAC or SN. Empty fields take every unit.
struct UnitFilter {
  std::string from_day, to_day;
  std::string verdict;
  std::string mac, sn;
};

// One condition of a filter on the units table: SQL that ends where its parameter goes, and
// the parameter's value. Each store spells its parameters its own way.
struct FilterCondition {
  const char* sql;
  std::string value;
};

// The conditions the filter's non-empty fields make, to be joined with AND.
inline std::vector<FilterCondition> FilterConditions(const UnitFilter& filter) {
  std::vector<FilterCondition> conditions;
  const auto add = [&](const char* sql, const std::string& value) {
    if (!value.empty()) {
      conditions.push_back({sql, value});
    }
  };
  add("substr(started_local, 1, 10) >= ", filter.from_day);
  add("substr(started_local, 1, 10) <= ", filter.to_day);
  add("verdict = ", filter.verdict);
  add("mac = ", filter.mac);
  add("sn = ", filter.sn);
  return conditions;
}

// The MACs and SNs that passed in more than one unit, found in one pass of grouping, as the
// start of a query on `twice (field, value)`; the same SQL in both databases.
inline constexpr char kPassedTwiceSql[] = R"sql(
WITH twice AS (SELECT 'MAC' AS field, mac AS value FROM units
               WHERE verdict = 'PASS' AND mac <> '' GROUP BY mac HAVING count(*) > 1
               UNION ALL
               SELECT 'SN', sn FROM units
               WHERE verdict = 'PASS' AND sn <> '' GROUP BY sn HAVING count(*) > 1)
)sql";

// Where the companion reads units from: a station's database or the line's database. The
// reports are worked out by the database; the companion holds only their answer, and a listing
// goes by one unit at a time, so its memory does not grow with the number of units.
class UnitSource {
 public:
  virtual ~UnitSource() = default;

  // Hands each unit the filter takes to `row`, oldest first, without its transcript, as the
  // database reads them. False and why on failure.
  virtual bool EachUnit(const UnitFilter& filter,
                        const std::function<void(const UnitRecord&)>& row,
                        std::string& error) = 0;
  // The same units as a list, for listings known to be short (one MAC, one SN).
  std::optional<std::vector<UnitRecord>> Units(const UnitFilter& filter, std::string& error) {
    std::vector<UnitRecord> units;
    if (!EachUnit(filter, [&](const UnitRecord& unit) { units.push_back(unit); }, error)) {
      return std::nullopt;
    }
    return units;
  }

  // Per day, or per station and day, in that order.
  virtual std::optional<std::vector<DaySummary>> Summary(const UnitFilter& filter,
                                                         bool by_station, std::string& error) = 0;
  // Every failure message of the failed units (but the "done=" lines), most frequent first,
  // ties in byte order: a Pareto of the range.
  virtual std::optional<std::vector<FailureCount>> Failures(const UnitFilter& filter,
                                                            std::string& error) = 0;
  // The units with a verdict by their time from start to end, in buckets `width` seconds wide,
  // the empty ones left out.
  virtual std::optional<std::vector<TimeBucket>> Times(const UnitFilter& filter, int width,
                                                       std::string& error) = 0;
  // MACs and SNs that passed in more than one unit, by field and value.
  virtual std::optional<std::vector<Duplicate>> Duplicates(std::string& error) = 0;

  // Each station's units not yet in the line's database, as the stations last said, for a
  // report over the line: by station name. A station's own record has none to tell.
  virtual std::optional<StationBacklogs> Backlogs(std::string& /*error*/) {
    return StationBacklogs{};
  }

  // One unit with its transcript; nothing when there is no such unit (error empty) or when it
  // could not be read (error says why).
  virtual std::optional<UnitRecord> Unit(const std::string& id, std::string& error) = 0;

  // From now on, until the source goes, every read sees the record as it is now: a report of
  // several queries agrees with itself while units are written. A single call that reads
  // several times takes a snapshot of its own when none was taken.
  virtual bool ReadOneSnapshot(std::string& error) = 0;
  // Whether everything read since the snapshot was taken agrees with itself. Only a record read
  // as a file that nobody writes can fail it: when the tool writes the file meanwhile, what was
  // read must be read again.
  virtual bool SnapshotHeld() { return true; }
};

}  // namespace reports
