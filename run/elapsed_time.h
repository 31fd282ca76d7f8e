#pragma once

#include <string>
#include <string_view>

namespace run {

// H:MM:SS of a time counted in days, as the time panel shows it: rounded to the millisecond,
// whole days dropped (the display wraps every 24 hours), hours without a leading zero. The
// separator is the user's time separator, normally ":".
std::string FormatElapsed(double days, std::string_view separator = ":");

}  // namespace run
