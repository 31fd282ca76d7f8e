#pragma once

#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace serial {

// The names of the PC's serial ports, or nothing when they could not all be read.
using PortNameSource = std::function<std::optional<std::vector<std::string>>()>;

// On Windows the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM; on Linux the tty devices that
// sit on real serial hardware, by their /dev path, and the simulated units' ports.
std::optional<std::vector<std::string>> SystemPortNames();

// Ascending, ignoring letter case, in the user's locale: textual, so COM10 comes before COM2.
// Duplicates are kept.
QStringList SortPortNames(QStringList names);

// Fills the items with the sorted port names. When the source fails, the items stay as they
// were: a partial list is never shown.
void ScanComPorts(QStringList& items, const PortNameSource& source = SystemPortNames);

}  // namespace serial
