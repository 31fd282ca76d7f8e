#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace record {

// How a unit ended.
inline constexpr char kEndedByVerdict[] = "verdict";
inline constexpr char kEndedByPortClosed[] = "port closed";
inline constexpr char kEndedByLineLost[] = "line lost";
inline constexpr char kEndedByWindowClosed[] = "window closed";
inline constexpr char kEndedByNewUnit[] = "new unit";

// One unit as the production record keeps it. Texts are UTF-8; the identity command and the
// transcript are the bytes exactly as written and received.
struct UnitRecord {
  std::string id;                          // unique across stations
  std::string station;                     // host name and port, "HOST/COM3"
  std::string started_utc, started_local;  // ISO 8601 with milliseconds; local with its offset
  std::string ended_utc, ended_local;
  std::string mac, sn;  // as armed; empty for a unit followed without arming
  std::optional<std::string> identity_command;  // as written, when one was
  std::string verdict;                          // "PASS", "FAIL" or "none"
  std::string ended_by;
  std::string errors;                // the error list's messages during the unit, one per line
  std::int64_t elapsed_seconds = 0;  // the unit's time as the time panel showed it
#ifdef QRMX_TEST_BUILD_EXTRA_COLUMN
  std::string shift;  // a column only a test build has, to show all that adding one takes
#endif
  std::string transcript;  // the console bytes as received
};

// A unit's station is kept as the station's name and the port it came in by, "bench-7/COM3"
// (a port may hold '/' itself, as /dev/ttyUSB0 does; a station's name holds none). Shown apart,
// so that a long port name never stands for the station.
struct StationAndPort {
  std::string station;
  std::string port;  // "" for a unit kept under the station's name alone
};
inline std::string UnitStation(const std::string& station, const std::string& port) {
  return station + "/" + port;
}
inline StationAndPort SplitUnitStation(const std::string& unit_station) {
  const std::size_t slash = unit_station.find('/');
  if (slash == std::string::npos) {
    return {unit_station, ""};
  }
  return {unit_station.substr(0, slash), unit_station.substr(slash + 1)};
}

}  // namespace record
