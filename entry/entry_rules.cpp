#include "entry/entry_rules.h"

#include "run/operator_messages.h"

namespace entry {

namespace {

constexpr std::size_t kBareMacLength = 12;

void CompleteWanEntry(run::EntryFields& entry, run::ErrorList& errors,
                      run::StatusDisplay& status) {
  errors.ClearErrors();
  entry.SetWanLocked(true);
  entry.SetModelLocked(true);
  // After a Reset of an armed unit the SN field stays locked with the armed SN; the focus then
  // stays where it is, and the rest of the completion still takes place.
  if (!entry.SnLocked()) {
    entry.FocusSn();
  }
  status.ShowStatus(run::StatusWord::Waiting);
}

void Arm(run::RunRecord& run, run::EntryFields& entry, run::StatusDisplay& status) {
  entry.SetWanLocked(true);
  entry.SetSnLocked(true);
  entry.SetModelLocked(true);
  status.ShowStatus(run::StatusWord::Waiting);
  run::UnitEvents& events = run::EventsOf(run);
  events.Ended(run::UnitEnd::NewUnit, run.ElapsedTime);
  events.Armed(entry.WanText(), entry.SnText());
  run::ArmUnit(run);
}

void ShowEntryError(run::EntryFields& entry, run::StatusDisplay& status) {
  entry.SetModelLocked(false);
  entry.SetWanLocked(false);
  entry.SetSnLocked(false);
  entry.SelectAllWan();
  status.ShowStatus(run::StatusWord::Error);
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

void OnWanChanged(run::EntryFields& entry, run::ErrorList& errors, run::StatusDisplay& status) {
  if (entry.WanText().size() == run::kMacLength) {
    CompleteWanEntry(entry, errors, status);
  }
  const std::string text = entry.WanText();
  if (text.size() == kBareMacLength && text[2] != ':') {
    entry.SetWanText(InsertColons(text));
  }
}

void OnSnChanged(run::EntryFields& entry) {
  entry.RestartSnTimer();
}

void OnSnTimer(run::RunRecord& run, run::EntryFields& entry, run::ErrorList& errors,
               run::StatusDisplay& status) {
  entry.StopSnTimer();
  // Shorter SNs are still being scanned or typed; the identity check refuses them anyway.
  if (entry.SnText().size() < run::kSnLength) {
    return;
  }
  if (entry.WanText().empty()) {
    errors.AppendError(std::string(run::kMacNotScannedMessage));
    run::EventsOf(run).Listed(run::kMacNotScannedMessage);
    return;
  }
  if (errors.ErrorListText().empty()) {
    Arm(run, entry, status);
  } else {
    ShowEntryError(entry, status);
  }
}

}  // namespace entry
