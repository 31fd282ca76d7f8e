#pragma once

#include <string>
#include <string_view>

#include "run/run_record.h"
#include "run/window_roles.h"

namespace run {

// The window's own sequences, each in the order the window runs it.

// The window is shown for the first time: the script is built, the TFTP server restarted, and
// the window made ready for the first WAN MAC; nothing is followed yet.
void OnWindowShown(RunRecord& run, const Window& window);
// The Reset button: the window is cleared for a new attempt; the run goes on as it stood.
void OnResetPressed(EntryFields& entry, ErrorList& errors, StatusDisplay& status,
                    ConsoleLog& console);
// The port named `port` has just opened: the window is ready for a new unit and the console is
// followed from step 0 at once.
void OnPortOpened(RunRecord& run, const Window& window, std::string_view port);
// The operator closes the port: the logs are emptied before it closes; the run stands still.
void OnPortClosing(ErrorList& errors, StatusDisplay& status, ConsoleLog& console,
                   PortControls& port);
// The port is closed and the chunks that were on their way have been handled: whatever they
// brought (a verdict even) still belonged to the unit, which ends only now.
void OnPortClosed(const RunRecord& run);
// The line went away after its last chunk; the unit ends without a verdict.
void OnLineLost(const RunRecord& run);
// One tick of the one-second clock; ticks while a start is pending change nothing.
void OnClockTick(RunRecord& run, StatusDisplay& status);
// The close was confirmed: the port is stopped and the script released, so chunks still queued
// reach the receive path but no longer the engine; the unit ends.
void OnWindowClosed(RunRecord& run, PortControls& port);

}  // namespace run
