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

void OnPortOpened(RunRecord& record, WindowHost& host) {
  host.ShowPortOpen(true);
  host.ClearConsoleLog();
  host.ClearErrors();
  host.SetModelLocked(false);
  host.ReopenEntryFields();
  host.FocusWan();
  FollowFromStepZero(record);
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
}

}  // namespace run
