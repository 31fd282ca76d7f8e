#pragma once

#include <string>
#include <vector>

#include "sim/console_line.h"

namespace sim {

// Prints the autoboot prompt `prompts` times and measures, for each, the milliseconds from
// the moment its last byte was written to the arrival of the first byte of the tool's answer
// (a negative value when no answer came within 5 s).
std::vector<double> MeasureReplyLatency(ConsoleLine& line, int prompts);

// Prints numbered console lines at `bytes_per_second` for `seconds`, paced every 10 ms, with
// one "ath> " prompt `prompt_at` seconds in. Returns every byte printed.
std::string StreamConsole(ConsoleLine& line, int seconds, int bytes_per_second, int prompt_at);

}  // namespace sim
