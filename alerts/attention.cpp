/*
 * Decides what a station needs the engineer for by running one table of rules over its facts. Each
 * row of kRules holds a rule's name, hold-off, words and test; NeedsAttention calls the tests in
 * table order, and they add their reasons to one shared list. HoldOff and OutOfTouch find a row
 * again by the name a reason carries, so that name must be spelled alike in the test and in the
 * row. RulesMarkdown and RuleNames write the same table out as text. NaturalLess stands apart and
 * orders names that have numbers in them.
 */
#include "alerts/attention.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "line/line_trouble.h"

namespace alerts {

namespace {

using std::chrono::seconds;

// The notice's causes that only the line's owner can mend.
constexpr std::string_view kOwnersCauses[] = {"no right to add units", "no right to send state",
                                              "role stands for no station",
                                              "not this station's role"};

// Rounds to the nearest minute, halves upwards: 89 s is "1 minute", 90 s is "2 minutes", and less
// than 30 s is "0 minutes".
std::string Minutes(double seconds) {
  const long minutes = std::lround(seconds / 60);
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// %g drops the trailing zeros std::to_string would write: 80 gives "80" and 82.5 gives "82.5".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The parts of a station's notice ("line: ...  |  record: ..."), each with its source.
std::vector<std::string> NoticeParts(const std::string& trouble) {
  std::vector<std::string> parts;
  // The separator is five characters long, hence bar + 5. An empty notice gives no parts, and the
  // last part runs to the end of the text.
  for (std::size_t at = 0; at < trouble.size();) {
    const std::size_t bar = trouble.find("  |  ", at);
    parts.push_back(trouble.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
    at = bar == std::string::npos ? trouble.size() : bar + 5;
  }
  return parts;
}

// A notice's part from the line, without its source; "" for another's.
std::string LineCause(const std::string& part) {
  return part.starts_with("line: ") ? part.substr(6) : "";
}

// Matches a whole cause, letter for letter. The "" that LineCause gives for another source's part
// matches none, which is how Rights passes over such parts.
bool OwnersCause(const std::string& cause) {
  return std::find(std::begin(kOwnersCauses), std::end(kOwnersCauses), cause) !=
         std::end(kOwnersCauses);
}

bool UnitsRefused(const std::string& cause) {
  return cause.ends_with(" refused") && cause.find(" unit") != std::string::npos;
}

// How long a unit may run before it is too long, by the line's day so far.
double RunningLimit(const LineDay& day, const AttentionLimits& limits) {
  // With the default limits, a day of 25 units with a 90th percentile of 240 s gives 480 s; a day
  // of 12 units gives the fixed 1800 s. A percentile of 0 also falls back to the fixed limit, as
  // twice 0 would flag a unit as soon as it runs.
  return day.units >= limits.units_for_p90 && day.p90_seconds > 0 ? 2 * day.p90_seconds
                                                                   : limits.running_longer_seconds;
}

// LineLost and RunningLong hold back while this is true: what they judge is the last the station
// said, and it may have changed since.
bool OutOfTouchNow(const StationFacts& station) {
  return station.gone || station.silent;
}

using Needs = std::vector<Attention>;

// Each rule's test, in the table's order. When it was last heard, not "since": an alert says
// since when it is open.
void Gone(const StationFacts& station, const LineDay&, const AttentionLimits&, Needs& needs) {
  if (station.gone) {
    needs.push_back({"gone", "its tool has gone, last heard " + station.heard_at});
  }
}

void Silent(const StationFacts& station, const LineDay&, const AttentionLimits&, Needs& needs) {
  if (station.silent && !station.gone) {
    needs.push_back({"silent", "silent, last heard " + station.heard_at});
  }
}

void LineLost(const StationFacts& station, const LineDay&, const AttentionLimits&, Needs& needs) {
  if (station.state == "line lost" && !OutOfTouchNow(station)) {
    needs.push_back({"line lost", "the serial cable or adapter has gone"});
  }
}

void LineFlapping(const StationFacts& station, const LineDay&, const AttentionLimits& limits,
                  Needs& needs) {
  if (station.line_losses >= limits.line_losses) {
    needs.push_back(
        {"line flapping", "its serial line lost " + std::to_string(station.line_losses) +
                              " times in the last " + Minutes(limits.line_losses_within_seconds)});
  }
}

void RunningLong(const StationFacts& station, const LineDay& day, const AttentionLimits& limits,
                 Needs& needs) {
  // Without a unit in progress running_seconds is empty, so it is tested before it is read. A unit
  // at exactly the limit is not yet too long.
  if (station.running_seconds && !OutOfTouchNow(station) &&
      *station.running_seconds > RunningLimit(day, limits)) {
    needs.push_back(
        {"unit running long", "a unit running for " + Minutes(*station.running_seconds)});
  }
}

void FailuresInARow(const StationFacts& station, const LineDay&, const AttentionLimits& limits,
                    Needs& needs) {
  if (station.failures_in_a_row >= limits.failures_in_a_row) {
    needs.push_back(
        {"failures in a row", std::to_string(station.failures_in_a_row) + " failures in a row"});
  }
}

void FirstPassLow(const StationFacts& station, const LineDay&, const AttentionLimits& limits,
                  Needs& needs) {
  // The floor of 1 keeps the division below from dividing by zero when the limit is set to 0.
  if (station.hour_serials < std::max(1, limits.first_pass_least_serials)) {
    return;
  }
  const double first_pass = 100.0 * station.hour_first_passes / station.hour_serials;
  // The unrounded figure is compared. With the limit at 80, 16 of 20 (80) gives no reason and 15
  // of 20 (75) does; so does 39 of 49 (79.6), though its text rounds to 80%.
  if (first_pass < limits.first_pass_below) {
    char text[80];
    std::snprintf(text, sizeof text, "first pass %.0f%% in the last hour", first_pass);
    needs.push_back({"first pass low", text});
  }
}

void UnitsWaiting(const StationFacts& station, const LineDay&, const AttentionLimits& limits,
                  Needs& needs) {
  if (station.waiting > 0 && station.waiting_seconds &&
      *station.waiting_seconds > limits.waiting_longer_seconds) {
    needs.push_back({"units waiting", std::to_string(station.waiting) +
                                          (station.waiting == 1 ? " unit" : " units") +
                                          " not sent for " + Minutes(*station.waiting_seconds)});
  }
}

// The line's refusal of its role's state, or else the first cause of its notice that only the
// owner can mend, with what the owner runs.
void Rights(const StationFacts& station, const LineDay&, const AttentionLimits&, Needs& needs) {
  // A refusal of the role's state comes first and ends the search, so a station gets one reason of
  // this rule at most.
  if (!station.refused.empty()) {
    needs.push_back({"rights", station.refused});
    return;
  }
  for (const std::string& part : NoticeParts(station.trouble)) {
    if (const std::string cause = LineCause(part); OwnersCause(cause)) {
      // OwnerMends is asked just for the causes in kOwnersCauses. Its last character is cut off
      // below, so the text for a cause added to that list must end in a newline too.
      std::string mends = line::OwnerMends(cause, station.role, station.station);
      mends.pop_back();  // its newline
      needs.push_back({"rights", "the line refuses it (" + cause + "); its owner runs " + mends});
      return;
    }
  }
}

void Refused(const StationFacts& station, const LineDay&, const AttentionLimits&, Needs& needs) {
  for (const std::string& part : NoticeParts(station.trouble)) {
    // An owner's cause is left to Rights. A cause from the line that is neither that nor refused
    // units gives no reason here or in Trouble.
    if (const std::string cause = LineCause(part); !OwnersCause(cause) && UnitsRefused(cause)) {
      needs.push_back({"units refused", cause});
    }
  }
}

void Trouble(const StationFacts& station, const LineDay&, const AttentionLimits&, Needs& needs) {
  for (const std::string& part : NoticeParts(station.trouble)) {
    // The source stays in the text, unlike with a cause from the line, so the reason shows whether
    // the record or the settings are meant.
    if (part.starts_with("record: ") || part.starts_with("settings: ")) {
      needs.push_back({"trouble", part});
    }
  }
}

constexpr std::string_view kRestartsShowIt =
    "a restart of the line's database or of a tool shows every station gone or silent for seconds";

// Every rule. A station is gone or silent for a while when its tool or the line's database
// restarts; a serial line is lost for a moment when a unit is plugged; a notice of trouble may
// last a moment; the rest are facts already held for long enough.
const Rule kRules[] = {
    {"gone", seconds(60), kRestartsShowIt, true, "gone",
     [](const AttentionLimits&) {
       // The first of a row's two functions gives the note beneath the tile's state, the second
       // the words for when the rule applies. Rows with no state of their own have nullptr for the
       // note.
       return std::string("its tool has closed its connection to the line");
     },
     [](const AttentionLimits&) {
       return std::string("its tool has closed its connection to the line (closed, or killed)");
     },
     Gone},
    {"silent", seconds(60), kRestartsShowIt, true, "silent",
     [](const AttentionLimits& limits) {
       return "not heard for " + std::to_string(limits.silent_after_seconds) + " s or more";
     },
     [](const AttentionLimits& limits) {
       return "its connection is open but it has not been heard for " +
              std::to_string(limits.silent_after_seconds) + " s";
     },
     Silent},
    {"line lost", seconds(10), "a serial line is lost for a moment as a unit is plugged", false,
     "line lost",
     [](const AttentionLimits&) { return std::string("the serial cable or adapter has gone"); },
     [](const AttentionLimits&) { return std::string("its serial line is lost"); }, LineLost},
    {"line flapping", seconds(0), "its losses are counted over minutes already", false, "", nullptr,
     [](const AttentionLimits& limits) {
       return "its serial line was lost " + std::to_string(limits.line_losses) +
              " times or more within " + Minutes(limits.line_losses_within_seconds) +
              " (each loss that held a second or more), however soon it came back";
     },
     LineFlapping},
    {"unit running long", seconds(0), "already a fact held long enough", false, "", nullptr,
     [](const AttentionLimits& limits) {
       return "a unit has run longer than twice the line's 90th-percentile unit time of the day (" +
              Minutes(limits.running_longer_seconds) + " while the day has fewer than " +
              std::to_string(limits.units_for_p90) + " units)";
     },
     RunningLong},
    {"failures in a row", seconds(0), "already a fact held long enough", false, "", nullptr,
     [](const AttentionLimits& limits) {
       return "its latest " + std::to_string(limits.failures_in_a_row) + " units of the day failed";
     },
     FailuresInARow},
    {"first pass low", seconds(0), "already a fact held long enough", false, "", nullptr,
     [](const AttentionLimits& limits) {
       return "fewer than " + Number(limits.first_pass_below) +
              " % of the serial numbers it tried for the first time in the last hour passed at "
              "once, over at least " +
              std::to_string(limits.first_pass_least_serials) +
              " of them (--first-pass-below PERCENT sets the threshold)";
     },
     FirstPassLow},
    {"units waiting", seconds(0), "already a fact held long enough", false, "", nullptr,
     [](const AttentionLimits& limits) {
       return "units have waited at it, not yet sent, for more than " +
              Minutes(limits.waiting_longer_seconds);
     },
     UnitsWaiting},
    {"rights", seconds(0), "the owner's to mend at once", false, "", nullptr,
     [](const AttentionLimits&) {
       return std::string(
           "the line refuses it for a cause only the line's owner can mend (no right to add "
           "units or to send its state, a role that stands for no station or for another), "
           "said with the owner's command that mends it");
     },
     Rights},
    {"units refused", seconds(0), "already a fact held long enough", false, "", nullptr,
     [](const AttentionLimits&) { return std::string("the line refused some of its units"); },
     Refused},
    {"trouble", seconds(30), "a notice of a moment", false, "", nullptr,
     [](const AttentionLimits&) {
       return std::string("its notice names a record or settings trouble");
     },
     Trouble},
};

// Gives nullptr for a name that is no rule's; HoldOff and OutOfTouch then answer 0 seconds and
// false.
const Rule* Find(std::string_view name) {
  for (const Rule& rule : kRules) {
    if (rule.name == name) {
      return &rule;
    }
  }
  return nullptr;
}

std::string WithoutLeadingZeros(std::string digits) {
  // 007 becomes 7. In 000 no other digit is found, and the min keeps the last zero, so that no
  // number turns into an empty text.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  return digits;
}

std::string HoldOffText(seconds hold_off) {
  return hold_off.count() == 0 ? "none" : std::to_string(hold_off.count()) + " s";
}

}  // namespace

std::span<const Rule> Rules() {
  return kRules;
}

std::vector<Attention> NeedsAttention(const StationFacts& station, const LineDay& day,
                                      const AttentionLimits& limits) {
  std::vector<Attention> needs;
  // No rule stops the next. Tests that exclude one another, as Silent does when the station is
  // gone, ask the facts and not the list built so far.
  for (const Rule& rule : kRules) {
    rule.test(station, day, limits, needs);
  }
  return needs;
}

seconds HoldOff(std::string_view rule) {
  const Rule* found = Find(rule);
  return found != nullptr ? found->hold_off : seconds(0);
}

bool OutOfTouch(std::string_view rule) {
  const Rule* found = Find(rule);
  return found != nullptr && found->out_of_touch;
}

std::string RulesMarkdown(seconds line_hold_off) {
  const AttentionLimits limits;
  std::string table =
      "| rule | a station needs the engineer when | hold-off | why |\n|---|---|---|---|\n";
  for (const Rule& rule : kRules) {
    table += "| `" + std::string(rule.name) + "` | " + rule.when(limits) + " | " +
             HoldOffText(rule.hold_off) + " | " + std::string(rule.why_held) + " |\n";
  }
  // The line's own alert is no row of kRules, so its row is added here, with the hold-off the
  // caller gives.
  return table + "| the line itself | its database cannot be read | " + HoldOffText(line_hold_off) +
         " | a restart of the line's database takes a second or two |\n";
}

std::string RuleNames() {
  std::string names;
  for (std::size_t i = 0; i < std::size(kRules); ++i) {
    names += (i == 0                       ? ""
              : i + 1 == std::size(kRules) ? " and "
                                           : ", ") +
             std::string(kRules[i].name);
  }
  return names;
}

// Hand-written: the standard library has no natural order, and a name's runs of digits are all
// there is to it.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  // std::isdigit must not be given a negative value, which a char of a UTF-8 name may be; hence
  // the cast.
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t end_a = i;
      std::size_t end_b = j;
      while (end_a < a.size() && digit(a[end_a])) ++end_a;
      while (end_b < b.size() && digit(b[end_b])) ++end_b;
      const std::string number_a = WithoutLeadingZeros(a.substr(i, end_a - i));
      const std::string number_b = WithoutLeadingZeros(b.substr(j, end_b - j));
      // Without leading zeros the longer run is the larger number, so "2" comes before "10"; runs
      // of equal length compare digit by digit. Nothing is converted to an integer, so a long run
      // cannot overflow.
      if (number_a.size() != number_b.size()) {
        return number_a.size() < number_b.size();
      }
      if (number_a != number_b) {
        return number_a < number_b;
      }
      // Equal numbers may differ in length, as 007 and 7 do, so each index moves past its own run.
      i = end_a;
      j = end_b;
      continue;
    }
    if (a[i] != b[j]) {
      return a[i] < b[j];
    }
    ++i;
    ++j;
  }
  // At least one name has run out. The one with less left comes first, so "bench" is before
  // "bench-2". If both ran out, they differ at most in leading zeros, and plain order decides:
  // "a01" before "a1". Equal names give false, as a sort needs.
  return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

}  // namespace alerts
