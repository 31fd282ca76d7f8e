#pragma once

#include <cstdio>
#include <string>

#include "record/unit_record.h"

// Units as the production record keeps them, for the record's tests.
inline const std::string kMac = "00:1A:2B:3C:4D:5E";
inline const std::string kSn = "QRMX770261216000001";
inline const std::string kIdentity = "setmac " + kMac + " \"" + kSn + "\" 40592613 \r";

// A unit of the given day (08:00 UTC, 16:00 at the station), verdict and MAC, with a transcript
// of about 3 KB that holds NUL, CR, LF and 0xFF.
inline record::UnitRecord SampleUnit(const std::string& id, const std::string& day,
                                     const std::string& verdict, const std::string& mac) {
  record::UnitRecord unit;
  unit.id = id;
  unit.station = "bench-7/COM3";
  unit.started_utc = day + "T08:00:00.000Z";
  unit.started_local = day + "T16:00:00.000+08:00";
  unit.ended_utc = day + "T08:00:21.000Z";
  unit.ended_local = day + "T16:00:21.000+08:00";
  unit.mac = mac;
  unit.sn = kSn;
  unit.identity_command = kIdentity;
  unit.verdict = verdict;
  unit.ended_by = "verdict";
  unit.errors = verdict == "FAIL" ? "run firmware_upd未完成\ndone=0\n" : "";
  unit.elapsed_seconds = 21;
  unit.transcript = std::string(3000, 'a') + std::string("\0\r\n\xFF", 4);
  return unit;
}

// Unit number n: unit-n, started n seconds (and some milliseconds) into the morning, so that
// their order by start is their order by number.
inline record::UnitRecord NumberedUnit(int n) {
  record::UnitRecord unit = SampleUnit("unit-" + std::to_string(n), "2026-12-16", "PASS", kMac);
  char start[40];
  std::snprintf(start, sizeof start, "2026-12-16T%02d:%02d:%02d.%03dZ", n / 3600000 % 24,
                n / 60000 % 60, n / 1000 % 60, n % 1000);
  unit.started_utc = start;
  unit.transcript = "U-Boot " + std::to_string(n) + "\r\n";
  return unit;
}
