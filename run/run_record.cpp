/*
 * Sets up and clears the run record for each phase of the window and the unit.
 */
#include "run/run_record.h"

#include "run/console_script.h"

namespace run {

namespace {

void ClearUnit(RunRecord& run) {
  run.DoneMark = 0;
  run.UnitFailed = false;
}

}  // namespace

UnitEvents& EventsOf(const RunRecord& run) {
  // One shared do-nothing listener, so callers can report events without testing for null.
  static UnitEvents nobody;
  return run.Events != nullptr ? *run.Events : nobody;
}

void BuildScript(RunRecord& run) {
  // emplace discards an earlier list, so building twice still leaves seven steps.
  run.PromptList.emplace();
  run.CommandList.emplace();
  for (const ScriptStep& step : kScript) {
    run.PromptList->emplace_back(step.prompt);
    run.CommandList->emplace_back(step.reply);
  }
}

void ReleaseScript(RunRecord& run) {
  run.PromptList.reset();
  run.CommandList.reset();
}

void ResetForShow(RunRecord& run) {
  run.StepIndex = -1;
  run.ElapsedTime = 0;
}

void FollowFromStepZero(RunRecord& run) {
  run.StepIndex = 0;
  run.ElapsedTime = 0;
  ClearUnit(run);
}

// ElapsedTime keeps its old value until the first chunk starts the unit.
void ArmUnit(RunRecord& run) {
  run.StepIndex = 0;
  run.StartPending = 1;
  ClearUnit(run);
}

}  // namespace run
