/*
 * Splits each chunk two ways: the unit's listener gets the raw bytes, the log and the step engine
 * the normalised copy.
 */
#include "run/receive_path.h"

#include "run/step_engine.h"

namespace run {

std::string NormaliseLineEnds(std::string_view chunk) {
  std::string normalised;
  normalised.reserve(chunk.size() + chunk.size() / 8);
  for (const char byte : chunk) {
    normalised += byte;
    if (byte == '\r') {
      normalised += '\n';
    }
  }
  return normalised;
}

void ReceiveChunk(RunRecord& run, const Window& window, const char* data, std::size_t length) {
  EventsOf(run).Received(std::string_view(data, length));
  // Must be stored before AdvanceScript, which takes no chunk and searches this field.
  run.RxChunk = NormaliseLineEnds(std::string_view(data, length));
  window.console.AppendConsoleLog(run.RxChunk);
  AdvanceScript(run, window);
}

}  // namespace run
