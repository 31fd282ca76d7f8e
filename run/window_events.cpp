#include "run/window_events.h"

namespace run {

namespace {

// The WAN field open, empty and focused, with the model selector open.
void ReadyWanEntry(EntryFields& entry) {
  entry.SetModelLocked(false);
  entry.SetWanLocked(false);
  entry.SetWanText("");
  entry.FocusWan();
}

}  // namespace

void OnWindowShown(RunRecord& record, const Window& window) {
  BuildScript(record);
  window.port.RestartTftpServer();
  window.console.ClearConsoleLog();
  window.errors.ClearErrors();
  ReadyWanEntry(window.entry);
  ResetForShow(record);
  window.port.EnableReset(true);
  window.status.ShowElapsedTime(record.ElapsedTime);
}

void OnResetPressed(EntryFields& entry, ErrorList& errors, StatusDisplay& status,
                    ConsoleLog& console) {
  console.ClearConsoleLog();
  errors.ClearErrors();
  status.ShowStatus(StatusWord::Waiting);
  ReadyWanEntry(entry);
}

void OnPortOpened(RunRecord& record, const Window& window, std::string_view port) {
  // A unit armed while the port was closed loses its identity here: the entry fields empty.
  EventsOf(record).Ended(UnitEnd::NewUnit, record.ElapsedTime);
  window.port.ShowPortOpen(true);
  window.console.ClearConsoleLog();
  window.errors.ClearErrors();
  window.entry.SetModelLocked(false);
  window.entry.ReopenEntryFields();
  window.entry.FocusWan();
  FollowFromStepZero(record);
  EventsOf(record).Following(port);
  window.port.EnableReset(true);
  window.status.ShowElapsedTime(record.ElapsedTime);
}

void OnPortClosing(ErrorList& errors, StatusDisplay& status, ConsoleLog& console,
                   PortControls& port) {
  console.ClearConsoleLog();
  errors.ClearErrors();
  port.StopPort();
  port.ShowPortOpen(false);
  status.ShowStatus(StatusWord::Waiting);
  status.StopClock();
  port.EnableReset(false);
}

void OnPortClosed(const RunRecord& record) {
  EventsOf(record).Ended(UnitEnd::PortClosed, record.ElapsedTime);
}

void OnLineLost(const RunRecord& record) {
  EventsOf(record).Ended(UnitEnd::LineLost, record.ElapsedTime);
}

void OnClockTick(RunRecord& record, StatusDisplay& status) {
  if (record.StartPending) {
    return;  // armed, but the unit's first output has not arrived
  }
  record.ElapsedTime += kOneSecond;
  status.ShowElapsedTime(record.ElapsedTime);
}

void OnWindowClosed(RunRecord& record, PortControls& port) {
  port.StopPort();
  ReleaseScript(record);
  EventsOf(record).Ended(UnitEnd::WindowClosed, record.ElapsedTime);
}

}  // namespace run
