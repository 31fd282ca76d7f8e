#pragma once

#include "reports/line_reports.h"
#include "reports/station_reports.h"

// The companion's reports over a store the test keeps (and writes meanwhile).
inline reports::StationReports ReportsOf(record::StationStore& store) {
  return reports::StationReports(store);
}
inline reports::LineReports ReportsOf(line::LineStore& store) {
  return reports::LineReports(store);
}
