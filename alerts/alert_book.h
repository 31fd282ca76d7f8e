#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "alerts/attention.h"

namespace alerts {

// An alert: one reason (attention.h) a station needs the engineer, from the moment it was first
// seen until it was last seen; times as the line's clock tells them.
struct Alert {
  std::string station;
  std::string rule;
  std::string text;   // what the rule says of the station, as it first said it
  std::string since;  // "YYYY-MM-DD HH:MM:SS"
  bool operator==(const Alert&) const = default;
};

// An alert that started, or ended (at `ended`).
struct AlertChange {
  Alert alert;
  bool started = true;
  std::string ended;
  bool operator==(const AlertChange&) const = default;
};

// What each station needs the engineer for, read at one moment.
using StationNeeds = std::map<std::string, std::vector<Attention>>;

// The open alerts: each reason a station needs the engineer raises one alert when it is first
// seen, which stays open, however its text changes, until the reason is no longer seen.
class AlertBook {
 public:
  // The line as read `now`: the alerts it starts and ends, those that end first.
  std::vector<AlertChange> Update(const StationNeeds& needs, const std::string& now);
  // The open alerts, by station (in the order a person counts names) and rule.
  std::vector<Alert> Open() const;

 private:
  std::map<std::pair<std::string, std::string>, Alert> open_;  // by station and rule
};

}  // namespace alerts
