#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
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
  std::string station;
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
  std::string role;                        // the role its tool writes as, when known
  std::string refused;  // the line refused its role's state: what it says and what mends it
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

// What `station` needs the engineer for now, each reason at most once, by its rule.
std::vector<Attention> NeedsAttention(const StationFacts& station, const LineDay& day,
                                      const AttentionLimits& limits);

// How long a rule must hold, seen at every read of the line, before it raises an alert (the page
// shows it at once): long for what a restart of the line's database or of a tool shows for a
// while, none for what is already a settled fact.
std::chrono::seconds HoldOff(std::string_view rule);
// Whether a rule says the station is out of touch (gone or silent): what else it needs the
// engineer for is then as it last said, neither new nor over.
bool OutOfTouch(std::string_view rule);

// Names in the order a person counts them: "station2" before "station10".
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace alerts
