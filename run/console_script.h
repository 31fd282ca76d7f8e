#pragma once

#include <array>
#include <string_view>

#include "run/operator_messages.h"

namespace run {

// What the engine does once a step's prompt is in a chunk.
enum class StepAction {
  kReply,            // sends the step's reply (stops the countdown, starts the boot loader's upgrade)
  kResetAfterWait,   // waits 5 s for the upgrade to settle, then sends the reply
  kWriteIdentity,    // sends the identity command (MAC and SN) instead of the reply
  kUpgradeFirmware,  // notes whether the chunk says "done", then sends the reply
};

// One step of the boot loader's dialogue: the text the engine waits for, the reply it sends,
// what else it does, and a text that, seen while the step waits, means the unit failed (with the
// message listed for it).
struct ScriptStep {
  std::string_view prompt;
  std::string_view reply;
  StepAction action;
  std::string_view failure_text = {};
  std::string_view failure_message = {};
};

// The dialogue for one unit, in order. The identity step's reply is never sent.
inline constexpr std::array<ScriptStep, 7> kScript{{
    {"Hit any key to stop autoboot", "\r\r", StepAction::kReply},
    {"ath>", "run uboot_upg\r", StepAction::kReply},
    {"ath>", "reset\r", StepAction::kResetAfterWait},
    // After the boot loader's upgrade and reset: "ping failed" means the upgrade did not work.
    {"Hit any key to stop autoboot", "\r\r", StepAction::kReply, "ping failed",
     kUbootFailedMessage},
    {"ath>", "set mac", StepAction::kWriteIdentity},
    {"ath>", "run firmware_upg\r", StepAction::kUpgradeFirmware},
    {"ath>", "reset\r", StepAction::kResetAfterWait},
}};

}  // namespace run
