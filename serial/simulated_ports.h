#pragma once

#include <string>

namespace serial {

// Where the device simulator announces its pseudo-terminals, one symbolic link per simulated
// unit: $XDG_RUNTIME_DIR/qrmx770-ports, or /tmp/qrmx770-ports-<uid>. The port list shows the
// links of the user's own folder that lead to a pseudo-terminal.
std::string SimulatedPortsDirectory();

}  // namespace serial
