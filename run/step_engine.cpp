#include "run/step_engine.h"

#include <string>
#include <string_view>

#include "run/identity_command.h"

namespace run {

namespace {

constexpr std::string_view kVerdictText = "Booting image at";
constexpr std::string_view kPingFailedText = "ping failed";
constexpr std::string_view kDoneText = "done";
constexpr std::chrono::milliseconds kResetWait{5000};
constexpr std::int32_t kDoneSeen = 2;

// Operator messages, as bytes of code page 936.
// "升级uboot失败": the boot-loader upgrade failed.
constexpr std::string_view kUbootFailedMessage = "\xC9\xFD\xBC\xB6uboot\xCA\xA7\xB0\xDC";
// "SN未扫描或格式错误": the SN was not scanned or is malformed.
constexpr std::string_view kBadSnMessage =
    "SN\xCE\xB4\xC9\xA8\xC3\xE8\xBB\xF2\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3";
// "WAN MAC地址未扫描或格式错误": the WAN MAC was not scanned or is malformed.
constexpr std::string_view kBadMacMessage =
    "WAN MAC\xB5\xD8\xD6\xB7\xCE\xB4\xC9\xA8\xC3\xE8\xBB\xF2\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3";
// "run firmware_upd未完成": the firmware upgrade did not confirm.
constexpr std::string_view kFirmwareUnconfirmedMessage = "run firmware_upd\xCE\xB4\xCD\xEA\xB3\xC9";

enum Step : std::int32_t {
  kStopAutoboot = 0,
  kUpgradeBootLoader = 1,
  kResetAfterBootLoader = 2,
  kStopAutobootAgain = 3,
  kWriteIdentity = 4,
  kUpgradeFirmware = 5,
  kResetAfterFirmware = 6,
};

// Every console test is an exact byte search over the whole chunk, NUL bytes included.
bool Contains(const std::string& chunk, std::string_view text) {
  return chunk.find(text) != std::string::npos;
}

void Write(RunHost& host, const std::string& bytes) {
  host.WritePort(bytes.data(), bytes.size());
}

void Reply(RunRecord& record, RunHost& host, const std::string& reply) {
  Write(host, reply);
  EventsOf(record).Replied(reply);
}

void List(RunRecord& record, RunHost& host, std::string_view message) {
  host.AppendError(std::string(message));
  EventsOf(record).Listed(message);
}

// Shows FAIL and counts the unit, once: a unit that failed already is not counted again.
void FailUnit(RunRecord& record, RunHost& host) {
  host.ShowStatus(StatusWord::Fail);
  if (record.UnitFailed) {
    return;
  }
  record.UnitFailed = true;
  ++record.FailCount;
  host.ShowFailCount(record.FailCount);
  EventsOf(record).Counted(Verdict::Fail);
}

void StartUnit(RunRecord& record, RunHost& host) {
  record.ElapsedTime = kOneSecond;
  record.StepIndex = 0;
  record.StartPending = 0;
  record.DoneMark = 0;
  record.UnitFailed = false;
  host.ReplaceConsoleLog(record.RxChunk);
  host.ShowElapsedTime(record.ElapsedTime);
  host.StartClock();
}

void ShowVerdict(RunRecord& record, RunHost& host) {
  if (!host.ErrorListText().empty()) {
    return;  // the unit was shown and counted when its failure was listed
  }
  if (record.UnitFailed) {
    // Its failure message was cleared from the list meanwhile (Reset); it still cannot pass.
    host.ShowStatus(StatusWord::Fail);
    return;
  }
  if (record.DoneMark == kDoneSeen) {
    host.ShowStatus(StatusWord::Pass);
    ++record.PassCount;
    host.ShowPassCount(record.PassCount);
    EventsOf(record).Counted(Verdict::Pass);
    return;
  }
  FailUnit(record, host);
  List(record, host, kFirmwareUnconfirmedMessage);
  List(record, host, "done=" + std::to_string(record.DoneMark));
}

void EndUnit(RunRecord& record, RunHost& host) {
  host.StopClock();
  host.ReopenEntryFields();
  record.StepIndex = -1;
  host.FocusWan();
  EventsOf(record).Ended(UnitEnd::Verdict, record.ElapsedTime);
}

void WriteIdentity(RunRecord& record, RunHost& host) {
  const std::string mac = host.WanText();
  const std::string sn = host.SnText();
  const IdentityFaults faults = CheckIdentity(mac, sn);
  if (!faults.any()) {
    const std::string command = BuildIdentityCommand(mac, sn);
    Write(host, command);
    EventsOf(record).WroteIdentity(command, mac, sn);
    return;
  }
  FailUnit(record, host);
  // A MAC of the wrong length also reports any SN that is not exactly the label's length.
  if (faults.sn || (mac.size() != kMacLength && sn.size() != kSnLength)) {
    List(record, host, kBadSnMessage);
  }
  if (faults.mac) {
    List(record, host, kBadMacMessage);
  }
}

void AnswerStep(RunRecord& record, RunHost& host) {
  const std::string& reply = (*record.CommandList)[record.StepIndex];
  switch (record.StepIndex) {
    case kResetAfterBootLoader:
    case kResetAfterFirmware:
      host.Block(kResetWait);
      Reply(record, host, reply);
      break;
    case kWriteIdentity:
      WriteIdentity(record, host);
      break;
    case kUpgradeFirmware:
      if (Contains(record.RxChunk, kDoneText)) {
        record.DoneMark = kDoneSeen;
      }
      Reply(record, host, reply);
      break;
    default:
      Reply(record, host, reply);
      break;
  }
}

}  // namespace

void AdvanceScript(RunRecord& record, RunHost& host) {
  if (!record.PromptList || !record.CommandList) {
    return;  // the window has closed; a late chunk is ignored
  }
  const std::string& chunk = record.RxChunk;
  const auto script_length = static_cast<std::int32_t>(record.PromptList->size());

  if (record.StartPending == 1) {
    StartUnit(record, host);
  }

  if (record.StepIndex == script_length && Contains(chunk, kVerdictText)) {
    ShowVerdict(record, host);
    EndUnit(record, host);
  }

  if (record.StepIndex < 0 || record.StepIndex >= script_length) {
    return;
  }
  if (record.StepIndex == kStopAutobootAgain && Contains(chunk, kPingFailedText)) {
    FailUnit(record, host);
    List(record, host, kUbootFailedMessage);
  }
  if (!Contains(chunk, (*record.PromptList)[record.StepIndex])) {
    return;
  }
  AnswerStep(record, host);
  ++record.StepIndex;
}

}  // namespace run
