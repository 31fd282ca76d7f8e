// One libFuzzer target: the input is played on a fresh model of the tool as actions (see
// tests/model/action_player.h), and a broken rule stops the fuzzer with the input saved.
#include <cstdio>
#include <cstdlib>

#include "tests/model/action_player.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  model::ToolModel tool;
  QRMX_FUZZ_PLAY(tool, data, size);
  if (!tool.violation().empty()) {
    std::fprintf(stderr, "broken rule: %s\n", tool.violation().c_str());
    std::abort();
  }
  return 0;
}
