#include "run/window_events.h"

namespace run {

namespace {

// The WAN field open, empty and focused, with the model selector open.
void ReadyWanEntry(WindowHost& host) {
  host.SetModelLocked(false);
  host.SetWanLocked(false);
  host.SetWanText("");
  host.FocusWan();
}

}  // namespace

void OnWindowShown(RunRecord& record, WindowHost& host) {
  BuildScript(record);
  host.RestartTftpServer();
  host.ClearConsoleLog();
  host.ClearErrors();
  ReadyWanEntry(host);
  ResetForShow(record);
  host.EnableReset(true);
  host.ShowElapsedTime(record.ElapsedTime);
}

void OnResetPressed(WindowHost& host) {
  host.ClearConsoleLog();
  host.ClearErrors();
  host.ShowStatus(StatusWord::Waiting);
  ReadyWanEntry(host);
}

void OnPortOpened(RunRecord& record, WindowHost& host, std::string_view port) {
  // A unit armed while the port was closed loses its identity here: the entry fields empty.
  EventsOf(record).Ended(UnitEnd::NewUnit, record.ElapsedTime);
  host.ShowPortOpen(true);
  host.ClearConsoleLog();
  host.ClearErrors();
  host.SetModelLocked(false);
  host.ReopenEntryFields();
  host.FocusWan();
  FollowFromStepZero(record);
  EventsOf(record).Following(port);
  host.EnableReset(true);
  host.ShowElapsedTime(record.ElapsedTime);
}

void OnPortClosing(WindowHost& host) {
  host.ClearConsoleLog();
  host.ClearErrors();
  host.StopPort();
  host.ShowPortOpen(false);
  host.ShowStatus(StatusWord::Waiting);
  host.StopClock();
  host.EnableReset(false);
}

void OnPortClosed(const RunRecord& record) {
  EventsOf(record).Ended(UnitEnd::PortClosed, record.ElapsedTime);
}

void OnLineLost(const RunRecord& record) {
  EventsOf(record).Ended(UnitEnd::LineLost, record.ElapsedTime);
}

void OnClockTick(RunRecord& record, WindowHost& host) {
  if (record.StartPending) {
    return;  // armed, but the unit's first output has not arrived
  }
  record.ElapsedTime += kOneSecond;
  host.ShowElapsedTime(record.ElapsedTime);
}

void OnWindowClosed(RunRecord& record, WindowHost& host) {
  host.StopPort();
  ReleaseScript(record);
  EventsOf(record).Ended(UnitEnd::WindowClosed, record.ElapsedTime);
}

}  // namespace run
