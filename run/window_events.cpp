/*
 * Puts the window's controls and the run record in step when the window, the port, the clock or
 * the Reset button changes something. Handlers that end a unit report its elapsed time to the
 * listener. Some take only the window roles they use, so their signatures show what they can
 * touch.
 */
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

void OnWindowShown(RunRecord& run, const Window& window) {
  BuildScript(run);
  window.port.RestartTftpServer();
  window.console.ClearConsoleLog();
  window.errors.ClearErrors();
  ReadyWanEntry(window.entry);
  // Comes before the time panel is written, so the panel shows 0:00:00.
  ResetForShow(run);
  window.port.EnableReset(true);
  window.status.ShowElapsedTime(run.ElapsedTime);
}

// The run record is not touched: step, tallies and UnitFailed stay, so a unit that failed before
// the Reset still gets FAIL at its verdict.
void OnResetPressed(EntryFields& entry, ErrorList& errors, StatusDisplay& status,
                    ConsoleLog& console) {
  console.ClearConsoleLog();
  errors.ClearErrors();
  status.ShowStatus(StatusWord::Waiting);
  ReadyWanEntry(entry);
}

void OnPortOpened(RunRecord& run, const Window& window, std::string_view port) {
  // A unit armed while the port was closed loses its identity here: the entry fields empty.
  EventsOf(run).Ended(UnitEnd::NewUnit, run.ElapsedTime);
  window.port.ShowPortOpen(true);
  window.console.ClearConsoleLog();
  window.errors.ClearErrors();
  window.entry.SetModelLocked(false);
  window.entry.ReopenEntryFields();
  window.entry.FocusWan();
  FollowFromStepZero(run);
  EventsOf(run).Following(port);
  window.port.EnableReset(true);
  window.status.ShowElapsedTime(run.ElapsedTime);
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

void OnPortClosed(const RunRecord& run) {
  EventsOf(run).Ended(UnitEnd::PortClosed, run.ElapsedTime);
}

void OnLineLost(const RunRecord& run) {
  EventsOf(run).Ended(UnitEnd::LineLost, run.ElapsedTime);
}

void OnClockTick(RunRecord& run, StatusDisplay& status) {
  if (run.StartPending) {
    return;  // armed, but the unit's first output has not arrived
  }
  run.ElapsedTime += kOneSecond;
  status.ShowElapsedTime(run.ElapsedTime);
}

void OnWindowClosed(RunRecord& run, PortControls& port) {
  // Stopped before the script is freed; AdvanceScript ignores a chunk that still arrives once the
  // lists are gone.
  port.StopPort();
  ReleaseScript(run);
  EventsOf(run).Ended(UnitEnd::WindowClosed, run.ElapsedTime);
}

}  // namespace run
