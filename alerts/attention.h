#pragma once

#include <optional>
#include <string>
#include <vector>

namespace alerts {

// What makes a station need the engineer, each reason one rule here, for the live page, its
// alerts and summary's section of what the stations hold alike.

// What the engineer sets, and the limits that stand in until the day says more.
struct AttentionLimits {
  double first_pass_below = 80;     // percent, over the station's last hour
  int first_pass_least_serials = 5;  // fewer serial numbers tried in the hour say nothing
  int failures_in_a_row = 3;
  double waiting_longer_seconds = 600;  // units not yet sent
  // A unit runs too long past twice the line's 90th-percentile unit time of the day, or past
  // the fixed limit while the day has fewer units than that percentile needs.
  int units_for_p90 = 20;
  double running_longer_seconds = 1800;
};

// A station as the line's database tells it, at one moment.
struct StationFacts {
  std::string state;  // as the station wrote it: waiting, running, PASS, line lost, ...
  bool gone = false;
  bool silent = false;
  std::string heard_at;                    // as the line's clock shows it
  std::optional<double> running_seconds;   // of the unit in progress
  int failures_in_a_row = 0;               // the station's latest units of the day
  int hour_serials = 0;                    // serial numbers first tried in the last hour,
  int hour_first_passes = 0;               // and those of them that passed at once
  int waiting = 0;                         // units not yet sent,
  std::optional<double> waiting_seconds;   // the oldest for this long
  std::string trouble;                     // its notices, as its status bar shows them
};

// The line's day so far.
struct LineDay {
  int units = 0;
  double p90_seconds = 0;
};

// A reason a station needs the engineer: its rule's name, and what it says of this station.
struct Attention {
  std::string rule;
  std::string text;
  bool operator==(const Attention&) const = default;
};

std::vector<Attention> NeedsAttention(const StationFacts& station, const LineDay& day,
                                      const AttentionLimits& limits);

// Names in the order a person counts them: "station2" before "station10".
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace alerts
