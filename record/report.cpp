#include "record/report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

namespace record {

namespace {

std::string DayOf(const UnitRecord& unit) {
  return unit.started_local.substr(0, 10);
}

double Median(std::vector<std::int64_t> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? static_cast<double>(values[middle])
                                : (static_cast<double>(values[middle - 1]) + values[middle]) / 2;
}

std::vector<std::pair<std::string, int>> TopFailures(const std::map<std::string, int>& counts) {
  std::vector<std::pair<std::string, int>> top(counts.begin(), counts.end());
  std::stable_sort(top.begin(), top.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  top.resize(std::min<std::size_t>(top.size(), 3));
  return top;
}

DaySummary SummarizeDay(const std::string& day, const std::vector<const UnitRecord*>& units) {
  DaySummary summary;
  summary.day = day;
  std::vector<std::int64_t> times;
  std::map<std::string, int> failures;
  std::set<std::string> tried;
  int first_passes = 0;
  for (const UnitRecord* unit : units) {
    ++summary.units;
    if (unit->verdict == "PASS") {
      ++summary.passed;
    } else if (unit->verdict == "FAIL") {
      ++summary.failed;
      std::istringstream messages(unit->errors);
      for (std::string message; std::getline(messages, message);) {
        if (message.rfind("done=", 0) != 0) {  // it only qualifies the firmware message before it
          ++failures[message];
        }
      }
    } else {
      ++summary.without_verdict;
    }
    if (unit->verdict != "none") {
      times.push_back(unit->elapsed_seconds);
    }
    // A unit without an SN stands for itself.
    const std::string serial = unit->sn.empty() ? "#" + unit->id : unit->sn;
    if (tried.insert(serial).second && unit->verdict == "PASS") {
      ++first_passes;
    }
  }
  summary.first_pass_yield = tried.empty() ? 0 : static_cast<double>(first_passes) / tried.size();
  summary.median_seconds = Median(times);
  summary.top_failures = TopFailures(failures);
  return summary;
}

std::string Shown(const std::string& bytes) {
  std::string shown;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

// A field of RFC 4180. A text that a spreadsheet would take for a formula (one that begins with
// '=', '+', '-', '@', TAB or CR: a crafted SN label, say) gets a leading apostrophe, the usual
// guard, so it shows as the text it is.
std::string CsvField(std::string text) {
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string::npos) {
    text = "'" + text;
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c == '"' ? "\"\"" : std::string(1, c);
  }
  return quoted + "\"";
}

}  // namespace

std::vector<DaySummary> Summarize(const std::vector<UnitRecord>& units) {
  std::map<std::string, std::vector<const UnitRecord*>> days;
  for (const UnitRecord& unit : units) {
    days[DayOf(unit)].push_back(&unit);
  }
  std::vector<DaySummary> summaries;
  for (const auto& [day, day_units] : days) {
    summaries.push_back(SummarizeDay(day, day_units));
  }
  return summaries;
}

std::vector<Duplicate> FindDuplicates(const std::vector<UnitRecord>& units) {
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
  std::vector<Duplicate> duplicates;
  for (const auto& [key, ids] : passed) {
    if (ids.size() > 1) {
      duplicates.push_back({key.first, key.second, ids});
    }
  }
  return duplicates;
}

std::string ToCsv(const std::vector<UnitRecord>& units) {
  std::string csv =
      "id,station,started_utc,started_local,ended_utc,ended_local,mac,sn,identity_command,"
      "verdict,ended_by,errors,elapsed_seconds\r\n";
  for (const UnitRecord& unit : units) {
    const std::string fields[] = {unit.id,
                                  unit.station,
                                  unit.started_utc,
                                  unit.started_local,
                                  unit.ended_utc,
                                  unit.ended_local,
                                  unit.mac,
                                  unit.sn,
                                  Shown(unit.identity_command.value_or("")),
                                  unit.verdict,
                                  unit.ended_by,
                                  unit.errors,
                                  std::to_string(unit.elapsed_seconds)};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      if (i > 0) {
        csv += ',';
      }
      csv += CsvField(fields[i]);
    }
    csv += "\r\n";
  }
  return csv;
}

}  // namespace record
