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

void Reply(RunRecord& record, const Window& window, const std::string& reply) {
  Write(window.port, reply);
  EventsOf(record).Replied(reply);
}

void List(RunRecord& record, const Window& window, std::string_view message) {
  window.errors.AppendError(std::string(message));
  EventsOf(record).Listed(message);
}

// Shows FAIL and counts the unit, once: a unit that failed already is not counted again.
void FailUnit(RunRecord& record, const Window& window) {
  window.status.ShowStatus(StatusWord::Fail);
  if (record.UnitFailed) {
    return;
  }
  record.UnitFailed = true;
  ++record.FailCount;
  window.status.ShowFailCount(record.FailCount);
  EventsOf(record).Counted(Verdict::Fail);
}

void StartUnit(RunRecord& record, const Window& window) {
  record.ElapsedTime = kOneSecond;
  record.StepIndex = 0;
  record.StartPending = 0;
  record.DoneMark = 0;
  record.UnitFailed = false;
  window.console.ReplaceConsoleLog(record.RxChunk);
  window.status.ShowElapsedTime(record.ElapsedTime);
  window.status.StartClock();
}

void ShowVerdict(RunRecord& record, const Window& window) {
  if (!window.errors.ErrorListText().empty()) {
    return;  // the unit was shown and counted when its failure was listed
  }
  if (record.UnitFailed) {
    // Its failure message was cleared from the list meanwhile (Reset); it still cannot pass.
    window.status.ShowStatus(StatusWord::Fail);
    return;
  }
  if (record.DoneMark == kDoneSeen) {
    window.status.ShowStatus(StatusWord::Pass);
    ++record.PassCount;
    window.status.ShowPassCount(record.PassCount);
    EventsOf(record).Counted(Verdict::Pass);
    return;
  }
  FailUnit(record, window);
  List(record, window, kFirmwareUnconfirmedMessage);
  List(record, window, std::string(kDoneCountPrefix).append(std::to_string(record.DoneMark)));
}

void EndUnit(RunRecord& record, const Window& window) {
  window.status.StopClock();
  window.entry.ReopenEntryFields();
  record.StepIndex = -1;
  window.entry.FocusWan();
  EventsOf(record).Ended(UnitEnd::Verdict, record.ElapsedTime);
}

void WriteIdentity(RunRecord& record, const Window& window) {
  const std::string mac = window.entry.WanText();
  const std::string sn = window.entry.SnText();
  const IdentityFaults faults = CheckIdentity(mac, sn);
  if (!faults.any()) {
    const std::string command = BuildIdentityCommand(mac, sn);
    Write(window.port, command);
    EventsOf(record).WroteIdentity(command, mac, sn);
    return;
  }
  FailUnit(record, window);
  // A MAC of the wrong length also reports any SN that is not exactly the label's length.
  if (faults.sn || (mac.size() != kMacLength && sn.size() != kSnLength)) {
    List(record, window, kBadSnMessage);
  }
  if (faults.mac) {
    List(record, window, kBadMacMessage);
  }
}

void AnswerStep(RunRecord& record, const Window& window, const ScriptStep& step) {
  const std::string& reply = (*record.CommandList)[record.StepIndex];
  switch (step.action) {
    case StepAction::kResetAfterWait:
      window.port.Block(kResetWait);
      Reply(record, window, reply);
      break;
    case StepAction::kWriteIdentity:
      WriteIdentity(record, window);
      break;
    case StepAction::kUpgradeFirmware:
      if (Contains(record.RxChunk, kDoneText)) {
        record.DoneMark = kDoneSeen;
      }
      Reply(record, window, reply);
      break;
    case StepAction::kReply:
      Reply(record, window, reply);
      break;
  }
}

}  // namespace

void AdvanceScript(RunRecord& record, const Window& window) {
  if (!record.PromptList || !record.CommandList) {
    return;  // the window has closed; a late chunk is ignored
  }
  const std::string& chunk = record.RxChunk;
  const auto script_length = static_cast<std::int32_t>(record.PromptList->size());

  if (record.StartPending == 1) {
    StartUnit(record, window);
  }

  if (record.StepIndex == script_length && Contains(chunk, kVerdictText)) {
    ShowVerdict(record, window);
    EndUnit(record, window);
  }

  if (record.StepIndex < 0 || record.StepIndex >= script_length) {
    return;
  }
  const ScriptStep& step = kScript[static_cast<std::size_t>(record.StepIndex)];
  if (!step.failure_text.empty() && Contains(chunk, step.failure_text)) {
    FailUnit(record, window);
    List(record, window, step.failure_message);
  }
  if (!Contains(chunk, (*record.PromptList)[record.StepIndex])) {
    return;
  }
  AnswerStep(record, window, step);
  ++record.StepIndex;
}

}  // namespace run
