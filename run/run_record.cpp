#include "run/run_record.h"

#include <array>
#include <string_view>

namespace run {

namespace {

struct ScriptStep {
  std::string_view prompt;
  std::string_view reply;
};

// The boot loader's dialogue for one unit. Order matters: the engine treats steps 2 to 6 by
// their index. Step 4's reply is never sent; the identity command goes out instead.
constexpr std::array<ScriptStep, 7> kScript{{
    {"Hit any key to stop autoboot", "\r\r"},
    {"ath>", "run uboot_upg\r"},
    {"ath>", "reset\r"},
    {"Hit any key to stop autoboot", "\r\r"},
    {"ath>", "set mac"},
    {"ath>", "run firmware_upg\r"},
    {"ath>", "reset\r"},
}};

void ClearUnit(RunRecord& record) {
  record.DoneMark = 0;
  record.UnitFailed = false;
}

}  // namespace

UnitEvents& EventsOf(const RunRecord& record) {
  static UnitEvents nobody;
  return record.Events != nullptr ? *record.Events : nobody;
}

void BuildScript(RunRecord& record) {
  record.PromptList.emplace();
  record.CommandList.emplace();
  for (const ScriptStep& step : kScript) {
    record.PromptList->emplace_back(step.prompt);
    record.CommandList->emplace_back(step.reply);
  }
}

void ReleaseScript(RunRecord& record) {
  record.PromptList.reset();
  record.CommandList.reset();
}

void ResetForShow(RunRecord& record) {
  record.StepIndex = -1;
  record.ElapsedTime = 0;
}

void FollowFromStepZero(RunRecord& record) {
  record.StepIndex = 0;
  record.ElapsedTime = 0;
  ClearUnit(record);
}

void ArmUnit(RunRecord& record) {
  record.StepIndex = 0;
  record.StartPending = 1;
  ClearUnit(record);
}

}  // namespace run
