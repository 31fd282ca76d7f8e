/*
 * Turns a day count into clock text by rounding once to whole milliseconds and splitting those
 * with integer arithmetic.
 */
#include "run/elapsed_time.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace run {

std::string FormatElapsed(double days, std::string_view separator) {
  constexpr std::int64_t kMsPerDay = 86'400'000;
  // 1.5 days is 129,600,000 ms; the remainder 43,200,000 shows as 12:00:00.
  std::int64_t ms = std::llround(days * static_cast<double>(kMsPerDay)) % kMsPerDay;
  // The remainder keeps the sign of a negative time: -1,000 becomes 86,399,000, shown as 23:59:59.
  if (ms < 0) {
    ms += kMsPerDay;
  }
  const auto hours = static_cast<int>(ms / 3'600'000);
  const auto minutes = static_cast<int>(ms / 60'000 % 60);
  const auto seconds = static_cast<int>(ms / 1'000 % 60);
  char two_digits[2][3];
  std::snprintf(two_digits[0], sizeof two_digits[0], "%02d", minutes);
  std::snprintf(two_digits[1], sizeof two_digits[1], "%02d", seconds);
  std::string text = std::to_string(hours);
  text += separator;
  text += two_digits[0];
  text += separator;
  text += two_digits[1];
  return text;
}

}  // namespace run
