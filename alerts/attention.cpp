#include "alerts/attention.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace alerts {

namespace {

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
    needs.push_back({station.gone ? "gone" : "silent",
                     std::string(station.gone ? "its tool has gone" : "not heard") +
                         " since " + station.heard_at});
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
  for (const std::string& part : NoticeParts(station.trouble)) {
    if (part.starts_with("line: ") && part.ends_with(" refused") &&
        part.find(" unit") != std::string::npos) {
      needs.push_back({"units refused", part.substr(6)});
    } else if (part.starts_with("record: ") || part.starts_with("settings: ")) {
      needs.push_back({"trouble", part});
    }
  }
  return needs;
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
