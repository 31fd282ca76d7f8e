/*
 * Takes a received chunk into the run: its line ends are adapted, the result is stored in the
 * record and logged, and then the script advances.
 */
#include "serial/receive_path.h"

#include "run/step_engine.h"

namespace serial {

std::string NormaliseLineEnds(std::string_view chunk) {
  std::string normalised;
  normalised.reserve(chunk.size() + chunk.size() / 8);
  for (const char byte : chunk) {
    normalised += byte;
    // Does not look at the next byte: "a\r\nb" becomes "a\r\n\nb".
    if (byte == '\r') {
      normalised += '\n';
    }
  }
  return normalised;
}

void ReceiveChunk(run::RunRecord& record, run::RunHost& host, const char* data,
                  std::uint16_t length) {
  record.RxChunk = NormaliseLineEnds(std::string_view(data, length));
  host.AppendConsoleLog(record.RxChunk);
  run::AdvanceScript(record, host);
}

}  // namespace serial
