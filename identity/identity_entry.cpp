#include "identity/identity_entry.h"

#include "run/identity_command.h"

namespace identity {

namespace {

constexpr std::size_t kBareMacLength = 12;
constexpr std::size_t kShortestTestedSn = 19;

// "WAN MAC地址未扫描" in code page 936: an SN was scanned before the WAN MAC.
constexpr std::string_view kMacNotScannedMessage =
    "WAN MAC\xB5\xD8\xD6\xB7\xCE\xB4\xC9\xA8\xC3\xE8";

void CompleteWanEntry(IdentityHost& host) {
  host.ClearErrors();
  host.SetWanLocked(true);
  host.SetModelLocked(true);
  // After a Reset of an armed unit the SN field stays locked with the armed SN; the focus then
  // stays where it is, and the rest of the completion still takes place.
  if (!host.SnLocked()) {
    host.FocusSn();
  }
  host.ShowStatus(run::StatusWord::Waiting);
}

void Arm(IdentityHost& host, run::RunRecord& record) {
  host.SetWanLocked(true);
  host.SetSnLocked(true);
  host.SetModelLocked(true);
  host.ShowStatus(run::StatusWord::Waiting);
  run::UnitEvents& events = run::EventsOf(record);
  events.Ended(run::UnitEnd::NewUnit, record.ElapsedTime);
  events.Armed(host.WanText(), host.SnText());
  run::ArmUnit(record);
}

void ShowEntryError(IdentityHost& host) {
  host.SetModelLocked(false);
  host.SetWanLocked(false);
  host.SetSnLocked(false);
  host.SelectAllWan();
  host.ShowStatus(run::StatusWord::Error);
}

}  // namespace

bool AcceptWanKey(char key) {
  return key == kBackspace || key == kCtrlV || (key >= '0' && key <= ':') ||
         (key >= 'A' && key <= 'F') || (key >= 'a' && key <= 'f');
}

std::string InsertColons(std::string_view twelve) {
  std::string mac;
  for (std::size_t i = 0; i < twelve.size(); i += 2) {
    if (i > 0) {
      mac += ':';
    }
    mac += twelve.substr(i, 2);
  }
  return mac;
}

void OnWanChanged(IdentityHost& host) {
  if (host.WanText().size() == run::kMacLength) {
    CompleteWanEntry(host);
  }
  const std::string text = host.WanText();
  if (text.size() == kBareMacLength && text[2] != ':') {
    host.SetWanText(InsertColons(text));
  }
}

void OnSnChanged(IdentityHost& host) {
  host.RestartSnTimer();
}

void OnSnTimer(IdentityHost& host, run::RunRecord& record) {
  host.StopSnTimer();
  if (host.SnText().size() < kShortestTestedSn) {
    return;
  }
  if (host.WanText().empty()) {
    host.AppendError(std::string(kMacNotScannedMessage));
    run::EventsOf(record).Listed(kMacNotScannedMessage);
    return;
  }
  if (host.ErrorListText().empty()) {
    Arm(host, record);
  } else {
    ShowEntryError(host);
  }
}

}  // namespace identity
