#pragma once

#include "companion/central_reports.h"
#include "companion/station_reports.h"

// The companion's reports over a store the test keeps (and writes meanwhile).
inline companion::StationReports ReportsOf(record::StationStore& store) {
  return companion::StationReports(store);
}
inline companion::CentralReports ReportsOf(record::CentralStore& store) {
  return companion::CentralReports(store);
}
