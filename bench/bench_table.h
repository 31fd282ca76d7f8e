#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// One row of the benchmark table on standard output: figure, value, budget, pass or miss,
// separated by tabs (scripts/bench.sh lines them up).
inline void TableRow(const std::string& figure, const std::string& value, const std::string& budget,
                     bool met) {
  std::printf("%s\t%s\t%s\t%s\n", figure.c_str(), value.c_str(), budget.c_str(),
              met ? "pass" : "miss");
  std::fflush(stdout);
}

inline std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The value at quantile q (0..1) of the samples.
inline double Quantile(std::vector<double> samples, double q) {
  if (samples.empty()) {
    return 0;
  }
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(index, samples.size() - 1)];
}
