#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reports/report.h"

namespace reports {

// What the HTML report shows, as the database worked it out for a range of days.
struct ReportData {
  std::string from_day, to_day;              // empty: from the first, to the last
  std::vector<DaySummary> days;              // the line's, per day
  std::vector<DaySummary> station_days;      // per station and day
  std::vector<FailureCount> failures;        // the Pareto
  std::vector<TimeBucket> times;             // the unit times' distribution
  int bucket_seconds = 2;
  // Over the line's database: what the stations still held, or nothing and why it is unknown.
  std::optional<StationBacklogs> backlogs = StationBacklogs{};
  std::string backlogs_unread;
};

// One self-contained HTML page: `page` with its tables and data filled in and
// `charts_library` (the charting library's own script) inside it, so that it opens offline and
// fetches nothing. Every text from the record is escaped for where it goes.
std::string ReportPage(const ReportData& data, const std::string& page,
                       const std::string& charts_library);

}  // namespace reports
