/*
 * Turns an unusable connection string into a reported problem and an empty setting.
 */
#include "line/line_settings.h"

#include "line/connection_string.h"

namespace line {

void CheckLineSetting(record::RecordSettings& settings) {
  const std::string problem = ConnectionStringProblem(settings.line);
  // An empty answer means accepted, and the settings stay untouched.
  if (!problem.empty()) {
    settings.problems.push_back(
        record::AtLine(settings.line_given_at, "line= refused", "line= refused: " + problem));
    settings.line.clear();
  }
}

}  // namespace line
