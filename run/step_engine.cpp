/*
 * Drives a unit through the script one chunk at a time, with the run record carrying the state
 * between calls. AdvanceScript starts an armed unit, gives the verdict once the index has passed
 * the last step, or matches the current step and lets AnswerStep act on it. A failure does not
 * stop the script: FailUnit marks and counts the unit, List adds the message, and the dialogue
 * runs on to the verdict, where ShowVerdict does not count it again.
 */
#include "run/step_engine.h"

#include <string>
#include <string_view>

#include "run/console_script.h"
#include "run/identity.h"
#include "run/operator_messages.h"

namespace run {

namespace {

constexpr std::string_view kVerdictText = "Booting image at";
constexpr std::string_view kDoneText = "done";
constexpr std::chrono::milliseconds kResetWait{5000};
constexpr std::int32_t kDoneSeen = 2;

// Every console test is an exact byte search over the whole chunk, NUL bytes included.
bool Contains(const std::string& chunk, std::string_view text) {
  return chunk.find(text) != std::string::npos;
}

void Write(PortControls& port, const std::string& bytes) {
  port.WritePort(bytes.data(), bytes.size());
}

void Reply(RunRecord& run, const Window& window, const std::string& reply) {
  Write(window.port, reply);
  EventsOf(run).Replied(reply);
}

void List(RunRecord& run, const Window& window, std::string_view message) {
  window.errors.AppendError(std::string(message));
  EventsOf(run).Listed(message);
}

// Shows FAIL and counts the unit, once: a unit that failed already is not counted again.
void FailUnit(RunRecord& run, const Window& window) {
  window.status.ShowStatus(StatusWord::Fail);
  if (run.UnitFailed) {
    return;
  }
  run.UnitFailed = true;
  ++run.FailCount;
  window.status.ShowFailCount(run.FailCount);
  EventsOf(run).Counted(Verdict::Fail);
}

void StartUnit(RunRecord& run, const Window& window) {
  run.ElapsedTime = kOneSecond;
  run.StepIndex = 0;
  run.StartPending = 0;
  run.DoneMark = 0;
  run.UnitFailed = false;
  // The receive path has already appended this chunk to the log; replacing the whole text drops
  // the previous unit's output and leaves the chunk there once.
  window.console.ReplaceConsoleLog(run.RxChunk);
  window.status.ShowElapsedTime(run.ElapsedTime);
  window.status.StartClock();
}

void ShowVerdict(RunRecord& run, const Window& window) {
  if (!window.errors.ErrorListText().empty()) {
    return;  // the unit was shown and counted when its failure was listed
  }
  if (run.UnitFailed) {
    // Its failure message was cleared from the list meanwhile (Reset); it still cannot pass.
    window.status.ShowStatus(StatusWord::Fail);
    return;
  }
  if (run.DoneMark == kDoneSeen) {
    window.status.ShowStatus(StatusWord::Pass);
    ++run.PassCount;
    window.status.ShowPassCount(run.PassCount);
    EventsOf(run).Counted(Verdict::Pass);
    return;
  }
  FailUnit(run, window);
  List(run, window, kFirmwareUnconfirmedMessage);
  // DoneMark is either 0 or 2 here, and 2 has already passed above, so this lists "done=0".
  List(run, window, std::string(kDoneCountPrefix).append(std::to_string(run.DoneMark)));
}

void EndUnit(RunRecord& run, const Window& window) {
  window.status.StopClock();
  window.entry.ReopenEntryFields();
  // With the index at -1, the range check in AdvanceScript then returns, so the chunk that gave
  // the verdict cannot also answer a step.
  run.StepIndex = -1;
  window.entry.FocusWan();
  EventsOf(run).Ended(UnitEnd::Verdict, run.ElapsedTime);
}

void WriteIdentity(RunRecord& run, const Window& window) {
  const std::string mac = window.entry.WanText();
  const std::string sn = window.entry.SnText();
  const IdentityFaults faults = CheckIdentity(mac, sn);
  if (!faults.any()) {
    const std::string command = BuildIdentityCommand(mac, sn);
    Write(window.port, command);
    EventsOf(run).WroteIdentity(command, mac, sn);
    return;
  }
  // Nothing is sent to the port for a refused identity, yet AdvanceScript still moves on to the
  // firmware step. UnitFailed, set here, keeps the unit from passing later.
  FailUnit(run, window);
  // A MAC of the wrong length also reports any SN that is not exactly the label's length.
  if (faults.sn || (mac.size() != kMacLength && sn.size() != kSnLength)) {
    // A 16-byte MAC with a 20-byte SN lists both messages, although that SN passes CheckIdentity
    // and would be written beside a well-formed MAC.
    List(run, window, kBadSnMessage);
  }
  if (faults.mac) {
    List(run, window, kBadMacMessage);
  }
}

void AnswerStep(RunRecord& run, const Window& window, const ScriptStep& step) {
  const std::string& reply = (*run.CommandList)[run.StepIndex];
  switch (step.action) {
    case StepAction::kResetAfterWait:
      window.port.Block(kResetWait);
      Reply(run, window, reply);
      break;
    case StepAction::kWriteIdentity:
      WriteIdentity(run, window);
      break;
    case StepAction::kUpgradeFirmware:
      if (Contains(run.RxChunk, kDoneText)) {
        run.DoneMark = kDoneSeen;
      }
      Reply(run, window, reply);
      break;
    case StepAction::kReply:
      Reply(run, window, reply);
      break;
  }
}

}  // namespace

void AdvanceScript(RunRecord& run, const Window& window) {
  if (!run.PromptList || !run.CommandList) {
    return;  // the window has closed; a late chunk is ignored
  }
  const std::string& chunk = run.RxChunk;
  const auto script_length = static_cast<std::int32_t>(run.PromptList->size());

  // Runs first because it sets the index to 0, which lets the chunk that starts the unit also
  // answer step 0.
  if (run.StartPending == 1) {
    StartUnit(run, window);
  }

  // The index reaches 7 only at the end of the call that answers the last reset, so the verdict
  // text has to come in a later chunk.
  if (run.StepIndex == script_length && Contains(chunk, kVerdictText)) {
    ShowVerdict(run, window);
    EndUnit(run, window);
  }

  if (run.StepIndex < 0 || run.StepIndex >= script_length) {
    return;
  }
  const ScriptStep& step = kScript[static_cast<std::size_t>(run.StepIndex)];
  // Tested before the prompt and without returning, so a chunk holding both "ping failed" and the
  // autoboot prompt fails the unit and is still answered. If the text comes again while the step
  // waits, the message is listed again but the unit is not recounted.
  if (!step.failure_text.empty() && Contains(chunk, step.failure_text)) {
    FailUnit(run, window);
    List(run, window, step.failure_message);
  }
  if (!Contains(chunk, (*run.PromptList)[run.StepIndex])) {
    return;
  }
  AnswerStep(run, window, step);
  ++run.StepIndex;
}

}  // namespace run
