#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "run/window_roles.h"
#include "run/run_record.h"

namespace run {

// The most bytes one chunk holds: the port ends a chunk there even while the line is busy.
inline constexpr std::size_t kMaxChunk = 2048;

// Every CR becomes CR LF; every other byte, LF and NUL included, passes unchanged in its place.
std::string NormaliseLineEnds(std::string_view chunk);

// Handles one console chunk from the port: stores it normalised in record.RxChunk, appends it
// to the console log, then runs the step engine on it. The bytes are copied before anything
// else, so the caller may reuse its buffer as soon as this returns.
void ReceiveChunk(RunRecord& run, const Window& window, const char* data, std::size_t length);

}  // namespace run
