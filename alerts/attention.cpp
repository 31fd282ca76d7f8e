#include "alerts/attention.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "line/line_trouble.h"

namespace alerts {

namespace {

using std::chrono::seconds;

struct Rule {
  std::string_view name;
  seconds hold_off;
  bool out_of_touch = false;
};
// Every rule NeedsAttention applies. A station is gone or silent for a while when its tool or
// the line's database restarts; a serial line is lost for a moment when a unit is plugged; a
// notice of trouble may last a moment; the rest are facts already held for long enough.
constexpr Rule kRules[] = {
    {"gone", seconds(60), true},
    {"silent", seconds(60), true},
    {"line lost", seconds(10)},
    {"unit running long", seconds(0)},
    {"failures in a row", seconds(0)},
    {"first pass low", seconds(0)},
    {"units waiting", seconds(0)},
    {"units refused", seconds(0)},
    {"rights", seconds(0)},
    {"trouble", seconds(30)},
};

const Rule* Find(std::string_view name) {
  for (const Rule& rule : kRules) {
    if (rule.name == name) {
      return &rule;
    }
  }
  return nullptr;
}

// The notice's causes that only the line's owner can mend.
constexpr std::string_view kOwnersCauses[] = {"no right to add units", "no right to send state",
                                              "role stands for no station",
                                              "not this station's role"};

std::string Minutes(double seconds) {
  const long minutes = std::lround(seconds / 60);
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// The parts of a station's notice ("line: ...  |  record: ..."), each with its source.
std::vector<std::string> NoticeParts(const std::string& trouble) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < trouble.size();) {
    const std::size_t bar = trouble.find("  |  ", at);
    parts.push_back(trouble.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
    at = bar == std::string::npos ? trouble.size() : bar + 5;
  }
  return parts;
}

// How long a unit may run before it is too long, by the line's day so far.
double RunningLimit(const LineDay& day, const AttentionLimits& limits) {
  return day.units >= limits.units_for_p90 && day.p90_seconds > 0 ? 2 * day.p90_seconds
                                                                   : limits.running_longer_seconds;
}

std::string WithoutLeadingZeros(std::string digits) {
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  return digits;
}

}  // namespace

std::vector<Attention> NeedsAttention(const StationFacts& station, const LineDay& day,
                                      const AttentionLimits& limits) {
  std::vector<Attention> needs;
  if (station.gone || station.silent) {
    // When it was last heard, not "since": an alert says since when it is open.
    needs.push_back({station.gone ? "gone" : "silent",
                     std::string(station.gone ? "its tool has gone" : "silent") +
                         ", last heard " + station.heard_at});
  } else if (station.state == "line lost") {
    needs.push_back({"line lost", "the serial cable or adapter has gone"});
  }
  if (station.running_seconds && !station.gone && !station.silent &&
      *station.running_seconds > RunningLimit(day, limits)) {
    needs.push_back({"unit running long", "a unit running for " +
                                              Minutes(*station.running_seconds)});
  }
  if (station.failures_in_a_row >= limits.failures_in_a_row) {
    needs.push_back({"failures in a row",
                     std::to_string(station.failures_in_a_row) + " failures in a row"});
  }
  if (station.hour_serials >= limits.first_pass_least_serials) {
    const double first_pass = 100.0 * station.hour_first_passes / station.hour_serials;
    if (first_pass < limits.first_pass_below) {
      char text[80];
      std::snprintf(text, sizeof text, "first pass %.0f%% in the last hour", first_pass);
      needs.push_back({"first pass low", text});
    }
  }
  if (station.waiting > 0 && station.waiting_seconds &&
      *station.waiting_seconds > limits.waiting_longer_seconds) {
    needs.push_back({"units waiting", std::to_string(station.waiting) +
                                          (station.waiting == 1 ? " unit" : " units") +
                                          " not sent for " + Minutes(*station.waiting_seconds)});
  }
  if (!station.refused.empty()) {
    needs.push_back({"rights", station.refused});
  }
  for (const std::string& part : NoticeParts(station.trouble)) {
    const std::string cause = part.starts_with("line: ") ? part.substr(6) : "";
    const bool owners = std::find(std::begin(kOwnersCauses), std::end(kOwnersCauses), cause) !=
                        std::end(kOwnersCauses);
    if (owners && std::none_of(needs.begin(), needs.end(),
                               [](const Attention& need) { return need.rule == "rights"; })) {
      std::string mends = line::OwnerMends(cause, station.role, station.station);
      mends.pop_back();  // its newline
      needs.push_back({"rights", "the line refuses it (" + cause + "); its owner runs " + mends});
    } else if (cause.ends_with(" refused") && cause.find(" unit") != std::string::npos) {
      needs.push_back({"units refused", cause});
    } else if (part.starts_with("record: ") || part.starts_with("settings: ")) {
      needs.push_back({"trouble", part});
    }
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

// Hand-written: the standard library has no natural order, and a name's runs of digits are all
// there is to it.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t end_a = i;
      std::size_t end_b = j;
      while (end_a < a.size() && digit(a[end_a])) ++end_a;
      while (end_b < b.size() && digit(b[end_b])) ++end_b;
      const std::string number_a = WithoutLeadingZeros(a.substr(i, end_a - i));
      const std::string number_b = WithoutLeadingZeros(b.substr(j, end_b - j));
      if (number_a.size() != number_b.size()) {
        return number_a.size() < number_b.size();
      }
      if (number_a != number_b) {
        return number_a < number_b;
      }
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
  return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

}  // namespace alerts
