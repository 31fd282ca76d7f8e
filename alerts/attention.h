#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace alerts {

// What makes a station need the engineer: each reason one rule in one table (Rules()), its name,
// hold-off, test, words and what the live page shows for it, from which the page, its alerts,
// summary's section of what the stations hold, the companion's help and the documents' list
// all come.

// What the engineer sets, and the limits that stand in until the day says more: each limit of
// the rules named once, here.
struct AttentionLimits {
  // A station sends its state every 10 s: one not heard for this long is silent.
  int silent_after_seconds = 30;
  double first_pass_below = 80;  // percent, over the station's last hour
  // Fewer serial numbers tried for the first time in the hour say nothing of its first pass: at
  // 20, one unit is 5 points, and a low figure is at least 5 failures, not 2 of a shift's first 5.
  int first_pass_least_serials = 20;
  int failures_in_a_row = 3;
  double waiting_longer_seconds = 600;  // units not yet sent
  // A unit runs too long past twice the line's 90th-percentile unit time of the day, or past
  // the fixed limit while the day has fewer units than that percentile needs.
  int units_for_p90 = 20;
  double running_longer_seconds = 1800;
  // A serial line lost this often within this long flaps: a cable or adapter about to go, each
  // loss too short for its own hold-off.
  int line_losses = 3;
  int line_losses_within_seconds = 600;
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
  int line_losses = 0;                     // its serial line lost, within line_losses_within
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

// One rule: what it is called, how long it must hold, seen at every read of the line, before it
// raises an alert (the page shows it at once: long for what a restart of the line's database or
// of a tool shows for a while, none for what is already a settled fact), and why; whether it
// says the station is out of touch (what else it needs the engineer for is then as it last said,
// neither new nor over); the tile's state that says it already, with the note beneath that
// state ("" where the tile shows it among its reasons); when it applies, in words, by the limits;
// and its test, which adds what it says of a station to `needs`.
struct Rule {
  std::string_view name;
  std::chrono::seconds hold_off;
  std::string_view why_held;
  bool out_of_touch = false;
  std::string_view shown_as;
  std::string (*note)(const AttentionLimits& limits);  // nullptr for none
  std::string (*when)(const AttentionLimits& limits);
  void (*test)(const StationFacts& station, const LineDay& day, const AttentionLimits& limits,
               std::vector<Attention>& needs);
};
// Every rule, in the order a station's reasons are given.
std::span<const Rule> Rules();

// A tile's state that no rule gives, and the note beneath it: a station whose role's state the
// line refused, heard of through that alone, and one added by the owner that was never heard.
struct TileState {
  std::string_view state;
  std::string_view note;
};
inline constexpr TileState kRefusedTile{"refused",
                                        "the line takes nothing from its role until the owner "
                                        "mends it"};
inline constexpr TileState kNeverHeardTile{"never heard", "never heard since it was added"};

// What `station` needs the engineer for now, each reason at most once, by its rule.
std::vector<Attention> NeedsAttention(const StationFacts& station, const LineDay& day,
                                      const AttentionLimits& limits);

// A rule's hold-off, and whether it says the station is out of touch (see Rule).
std::chrono::seconds HoldOff(std::string_view rule);
bool OutOfTouch(std::string_view rule);

// The rules as the documents list them: a Markdown table of each rule, when it applies by the
// default limits, its hold-off and why, and the line's own alert (`line_hold_off`).
std::string RulesMarkdown(std::chrono::seconds line_hold_off);
// The rules' names, as a list in words ("gone, silent, ... and trouble").
std::string RuleNames();

// Names in the order a person counts them: "station2" before "station10".
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace alerts
