#pragma once

#include "companion/line_reports.h"
#include "companion/station_reports.h"

// The companion's reports over a store the test keeps (and writes meanwhile).
inline companion::StationReports ReportsOf(record::StationStore& store) {
  return companion::StationReports(store);
}
inline companion::LineReports ReportsOf(line::LineStore& store) {
  return companion::LineReports(store);
}
