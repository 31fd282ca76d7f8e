#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/model/tool_model.h"

namespace model {

// Reads arbitrary bytes (a fuzzer's input) as a sequence of actions and plays them on a
// tool whose port is open. Whatever the bytes, every action is a possible one: a console
// chunk of 1..2048 bytes, a key, a paste, the SN timer, Reset, closing or opening the port.

// Mostly console chunks, built from the texts the engine looks for and raw bytes, with now and
// then an operator action: for the step engine and the receive path.
void PlayConsoleHeavy(ToolModel& tool, const std::uint8_t* data, std::size_t size);

// Mostly keys, pastes and scans, with the device now and then moving on by one step: for the
// entry rules and what they let into the identity command.
void PlayOperatorHeavy(ToolModel& tool, const std::uint8_t* data, std::size_t size);

}  // namespace model
