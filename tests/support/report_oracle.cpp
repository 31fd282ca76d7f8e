/*
 * Computes report figures from a list of units in memory: summaries per day, duplicated
 * identities, failure counts and run times in buckets. SummarizeUnits sorts the units by start,
 * notes each serial number's first and latest unit over the whole list, and only then groups by
 * day and hands each group to SummarizeGroup. The groups and serial maps hold pointers into the
 * caller's vector, which must stay unchanged meanwhile. Run times come from UtcMilliseconds, and
 * the results hold no pointers to the units.
 */
#include "tests/support/report_oracle.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <tuple>

namespace {

using record::UnitRecord;
using reports::DaySummary;

// percentile_cont: between the two units nearest to p of the way through, by linear share.
double Percentile(std::vector<std::int64_t> milliseconds, double p) {
  // With no times there is no position to take, and size() - 1 would wrap around.
  if (milliseconds.empty()) {
    return 0;
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  // For 10000, 20000 and 40000 ms and p = 0.9 the position is 1.8: 0.8 of the way from 20000 to
  // 40000, so 36 seconds.
  const double position = p * static_cast<double>(milliseconds.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(position));
  // Keeps the upper neighbour inside the list when the position falls on the last element.
  const std::size_t above = std::min(below + 1, milliseconds.size() - 1);
  const double share = position - static_cast<double>(below);
  const auto at = [&](std::size_t i) { return static_cast<double>(milliseconds[i]); };
  return (at(below) + share * (at(above) - at(below))) / 1000.0;
}

std::vector<std::pair<std::string, int>> TopFailures(const std::map<std::string, int>& counts) {
  std::vector<std::pair<std::string, int>> top(counts.begin(), counts.end());
  // The map lists messages in text order and the sort is stable, so equal counts stay in text
  // order and the cut below is the same on every run.
  std::stable_sort(top.begin(), top.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  top.resize(std::min<std::size_t>(top.size(), reports::kTopFailures));
  return top;
}

// Each serial number's first and latest unit in the whole record.
struct SerialUnits {
  std::map<std::string, const UnitRecord*> first, latest;
};

// Relies on the order of its input: emplace leaves an existing entry alone and so keeps the first
// unit, while the assignment overwrites and ends with the latest.
SerialUnits BySerial(const std::vector<const UnitRecord*>& in_time_order) {
  SerialUnits serials;
  for (const UnitRecord* unit : in_time_order) {
    if (!unit->sn.empty()) {
      serials.first.emplace(unit->sn, unit);
      serials.latest[unit->sn] = unit;
    }
  }
  return serials;
}

DaySummary SummarizeGroup(const std::vector<const UnitRecord*>& units, const SerialUnits& serials) {
  DaySummary summary;
  std::vector<std::int64_t> times;
  std::map<std::string, int> failures;
  for (const UnitRecord* unit : units) {
    ++summary.units;
    if (unit->verdict == "PASS") {
      ++summary.passed;
    } else if (unit->verdict == "FAIL") {
      ++summary.failed;
      std::istringstream messages(unit->errors);
      for (std::string message; std::getline(messages, message);) {
        // Lines starting with "done=" are no failure messages. "run firmware_upd未完成\ndone=0\n"
        // counts one message.
        if (!message.empty() && message.rfind("done=", 0) != 0) {
          ++failures[message];
        }
      }
    } else {
      ++summary.without_verdict;
    }
    // Units with the verdict "none" count as units but stay out of the median and the 90th
    // percentile.
    if (unit->verdict != "none") {
      times.push_back(UtcMilliseconds(unit->ended_utc) - UtcMilliseconds(unit->started_utc));
    }
    if (unit->sn.empty()) {
      ++summary.not_armed;
    } else if (serials.first.at(unit->sn) == unit) {
      ++summary.serials;
      summary.first_passes += unit->verdict == "PASS" ? 1 : 0;
      summary.final_passes += serials.latest.at(unit->sn)->verdict == "PASS" ? 1 : 0;
    }
  }
  summary.median_seconds = Percentile(times, 0.5);
  summary.p90_seconds = Percentile(times, 0.9);
  summary.top_failures = TopFailures(failures);
  return summary;
}

}  // namespace

std::vector<DaySummary> SummarizeUnits(const std::vector<UnitRecord>& units, bool by_station,
                                       const std::string& from_day, const std::string& to_day) {
  std::vector<const UnitRecord*> in_time_order;
  for (const UnitRecord& unit : units) {
    in_time_order.push_back(&unit);
  }
  std::stable_sort(in_time_order.begin(), in_time_order.end(), [](const auto* a, const auto* b) {
    // ISO times of one format in UTC sort as text in time order; the id settles equal starts.
    return std::tie(a->started_utc, a->id) < std::tie(b->started_utc, b->id);
  });
  // Built before the day filter, so a first or latest unit outside the asked days still counts as
  // such.
  const SerialUnits serials = BySerial(in_time_order);
  std::map<std::pair<std::string, std::string>, std::vector<const UnitRecord*>> groups;
  for (const UnitRecord* unit : in_time_order) {
    // The day is the station's local one: "2026-12-16T16:00:00.000+08:00" gives "2026-12-16". An
    // empty bound leaves that side of the range open.
    const std::string day = unit->started_local.substr(0, 10);
    if ((from_day.empty() || day >= from_day) && (to_day.empty() || day <= to_day)) {
      // Without by_station the empty key puts all stations of a day into one group, and the
      // summary's station stays empty.
      groups[{day, by_station ? unit->station : ""}].push_back(unit);
    }
  }
  std::vector<DaySummary> summaries;
  for (const auto& [key, group] : groups) {
    summaries.push_back(SummarizeGroup(group, serials));
    summaries.back().day = key.first;
    summaries.back().station = key.second;
  }
  return summaries;
}

// Looks at passed units only, so a failed unit tested again is no duplicate. The map puts MAC
// entries before SN ones, each by value, and the ids keep the order of `units`.
std::vector<reports::Duplicate> FindDuplicates(const std::vector<UnitRecord>& units) {
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> passed;
  for (const UnitRecord& unit : units) {
    if (unit.verdict == "PASS") {
      if (!unit.mac.empty()) {
        passed[{"MAC", unit.mac}].push_back(unit.id);
      }
      if (!unit.sn.empty()) {
        passed[{"SN", unit.sn}].push_back(unit.id);
      }
    }
  }
  std::vector<reports::Duplicate> duplicates;
  for (const auto& [key, ids] : passed) {
    if (ids.size() > 1) {
      duplicates.push_back({key.first, key.second, ids});
    }
  }
  return duplicates;
}

// Counts the same message lines as SummarizeGroup, but over all units given and without cutting
// the list; equal counts stay in text order.
std::vector<reports::FailureCount> CountFailures(const std::vector<UnitRecord>& units) {
  std::map<std::string, int> counts;
  for (const UnitRecord& unit : units) {
    std::istringstream messages(unit.verdict == "FAIL" ? unit.errors : "");
    for (std::string message; std::getline(messages, message);) {
      if (!message.empty() && message.rfind("done=", 0) != 0) {
        ++counts[message];
      }
    }
  }
  std::vector<reports::FailureCount> failures;
  for (const auto& [message, units_listed] : counts) {
    failures.push_back({message, units_listed});
  }
  std::stable_sort(failures.begin(), failures.end(),
                   [](const auto& a, const auto& b) { return a.units > b.units; });
  return failures;
}

// `width` is in seconds and must not be 0. Buckets without units are not listed.
std::vector<reports::TimeBucket> BucketTimes(const std::vector<UnitRecord>& units, int width) {
  std::map<int, int> buckets;
  for (const UnitRecord& unit : units) {
    if (unit.verdict != "none") {
      const std::int64_t ms = UtcMilliseconds(unit.ended_utc) - UtcMilliseconds(unit.started_utc);
      // Integer division finds the bucket's lower edge: 21000 ms at width 10 gives 2, so the
      // bucket from 20.
      ++buckets[static_cast<int>(ms / (width * 1000)) * width];
    }
  }
  std::vector<reports::TimeBucket> listed;
  for (const auto& [from, count] : buckets) {
    listed.push_back({from, count});
  }
  return listed;
}

// Fields that cannot be read stay 0. The digits after the point are taken as whole milliseconds,
// so three are needed: ".500" is 500 but ".5" would be 5.
std::int64_t UtcMilliseconds(const std::string& iso) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
  std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &year, &month, &day, &hour, &minute, &second,
              &milli);
  const std::chrono::sys_days date{std::chrono::year(year) / month / day};
  // The days since 1970 in milliseconds plus the time of day: "1970-01-02T00:00:01.500Z" gives
  // 86400000 + 1000 + 500 = 86401500.
  return date.time_since_epoch() / std::chrono::milliseconds(1) +
         ((hour * 60 + minute) * 60 + second) * 1000LL + milli;
}
