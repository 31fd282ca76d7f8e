#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/unit_events.h"

namespace run {

// One second of a date-time value counted in days.
inline constexpr double kOneSecond = 1.0 / 86400.0;

// Where the step engine stands for the current unit. There is one per process, owned by the
// window and handed to the engine by reference; everything runs on the UI thread.
struct RunRecord {
  // -1 idle; 0..6 waiting for the expected text of that script step; 7 waiting for the verdict.
  std::int32_t StepIndex = -1;
  // 1 from arming until the next chunk, which starts the unit.
  std::uint8_t StartPending = 0;
  // 2 once the chunk that completed step 5 of the current unit held "done", else 0.
  std::int32_t DoneMark = 0;
  std::int32_t PassCount = 0;
  std::int32_t FailCount = 0;
  // Elapsed time of the current unit in days.
  double ElapsedTime = 0;
  // The most recent console chunk after line-end normalisation.
  std::string RxChunk;
  // The current unit has already been shown and counted as FAIL during the run. It can then
  // never pass, and is never counted a second time.
  bool UnitFailed = false;
  // The console script: expected texts and replies, parallel. Absent until the window is
  // first shown and again after it closes.
  std::optional<std::vector<std::string>> PromptList;
  std::optional<std::vector<std::string>> CommandList;
  // Told what happens to each unit (the production record); null tells no one.
  UnitEvents* Events = nullptr;
};

// The listener of the record's unit events, or one that listens to nothing.
UnitEvents& EventsOf(const RunRecord& run);

// Creates both lists and fills them with the seven steps of the script.
void BuildScript(RunRecord& run);
// Frees both lists; the engine ignores chunks from then on.
void ReleaseScript(RunRecord& run);

// The window is shown: nothing is followed.
void ResetForShow(RunRecord& run);
// The port was opened: follow the console from step 0 at once, as a new unit without a start.
void FollowFromStepZero(RunRecord& run);
// A unit's identity was entered: the next chunk starts the unit.
void ArmUnit(RunRecord& run);

}  // namespace run
