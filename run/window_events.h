#pragma once

#include <string>
#include <string_view>

#include "run/run_host.h"
#include "run/run_record.h"

namespace run {

// What the operator window's own event sequences need beyond the step engine's operations. The
// window realises them; the station model of the fuzz targets and property tests realises them
// too, so both run the same sequences.
class WindowHost : public RunHost {
 public:
  virtual void ClearConsoleLog() = 0;
  virtual void ClearErrors() = 0;
  // Writing the WAN field's text runs its change handling, as an operator's edit does.
  virtual void SetWanText(const std::string& text) = 0;
  virtual void SetWanLocked(bool locked) = 0;
  virtual void SetModelLocked(bool locked) = 0;
  virtual void EnableReset(bool enabled) = 0;
  // The port's controls: the open/close button's caption, the port and rate selectors (locked
  // while open) and the lamp.
  virtual void ShowPortOpen(bool open) = 0;
  // Closes the port and waits for its threads; chunks already on their way still arrive.
  virtual void StopPort() = 0;
  // Closes a running TFTP server and starts a fresh hidden one.
  virtual void RestartTftpServer() = 0;
};

// The window's sequences, each in the order the window runs it.

// The window is shown for the first time: the script is built, the TFTP server restarted, and
// the window made ready for the first WAN MAC; nothing is followed yet.
void OnWindowShown(RunRecord& record, WindowHost& host);
// The Reset button: the window is cleared for a new attempt; the run goes on as it stood.
void OnResetPressed(WindowHost& host);
// The port named `port` has just opened: the window is ready for a new unit and the console is
// followed from step 0 at once.
void OnPortOpened(RunRecord& record, WindowHost& host, std::string_view port);
// The operator closes the port: the logs are emptied before it closes; the run stands still.
void OnPortClosing(WindowHost& host);
// The port is closed and the chunks that were on their way have been handled: whatever they
// brought (a verdict even) still belonged to the unit, which ends only now.
void OnPortClosed(const RunRecord& record);
// The line went away after its last chunk; the unit ends without a verdict.
void OnLineLost(const RunRecord& record);
// One tick of the one-second clock; ticks while a start is pending change nothing.
void OnClockTick(RunRecord& record, WindowHost& host);
// The close was confirmed: the port is stopped and the script released, so chunks still queued
// reach the receive path but no longer the engine; the unit ends.
void OnWindowClosed(RunRecord& record, WindowHost& host);

}  // namespace run
