// One libFuzzer target: the input is played on a fresh station as actions (see
// station/action_player.h), and a broken rule stops the fuzzer with the input saved.
#include <cstdio>
#include <cstdlib>

#include "station/action_player.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  station::StationModel station;
  QRMX_FUZZ_PLAY(station, data, size);
  if (!station.violation().empty()) {
    std::fprintf(stderr, "broken rule: %s\n", station.violation().c_str());
    std::abort();
  }
  return 0;
}
