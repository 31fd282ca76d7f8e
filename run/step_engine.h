#pragma once

#include "run/window_roles.h"
#include "run/run_record.h"

namespace run {

// Follows the boot loader's console through the script for one chunk, which the receive path
// has already stored in record.RxChunk and appended to the console log. Three blocks run in
// order: the start of an armed unit, the verdict, and one script step. A chunk moves the script
// on by at most one step. Returns when the chunk is done with, including a 5000 ms block before
// each reset reply; chunks arriving meanwhile queue up for later calls.
void AdvanceScript(RunRecord& run, const Window& window);

}  // namespace run
