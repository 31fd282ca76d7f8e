#include "run/run_record.h"

#include "run/console_script.h"

namespace run {

namespace {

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
