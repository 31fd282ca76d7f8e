#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/unit_record.h"
#include "reports/report.h"

// The record's reports worked out in C++ from the units themselves, one by one, as the
// companion once did: the oracle the stores' SQL is tested against. The summary takes the days
// from `from_day` to `to_day` (either empty: no bound) of the whole record `units`.
std::vector<reports::DaySummary> SummarizeUnits(const std::vector<record::UnitRecord>& units,
                                                bool by_station, const std::string& from_day = "",
                                                const std::string& to_day = "");
std::vector<reports::Duplicate> FindDuplicates(const std::vector<record::UnitRecord>& units);
std::vector<reports::FailureCount> CountFailures(const std::vector<record::UnitRecord>& units);
std::vector<reports::TimeBucket> BucketTimes(const std::vector<record::UnitRecord>& units,
                                             int width);

// Milliseconds since 1970 of a UTC time as the record writes it (2026-12-16T08:00:21.123Z).
std::int64_t UtcMilliseconds(const std::string& iso);
