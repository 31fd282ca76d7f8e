/*
 * Collects the serial port names and puts them, sorted, into a caller's list. ScanComPorts asks
 * its source, by default SystemPortNames, and replaces the list only when the source succeeds. On
 * Windows the names come from the registry; elsewhere the simulated ports are joined with the
 * terminals under /sys/class/tty.
 */
#include "serial/port_discovery.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>

#ifdef _WIN32
#include "serial/registry_ports.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "serial/simulated_ports.h"
#endif

namespace serial {

#ifdef _WIN32

std::optional<std::vector<std::string>> SystemPortNames() {
  return RegistryPortNames();
}

#else

namespace {

// Legacy 8250 ports are listed whether or not a UART answers; the driver reports type 0 for
// those that are not there.
bool IsAbsentLegacyPort(const std::filesystem::path& tty) {
  // Other names, such as ttyUSB0, are never treated as absent.
  if (tty.filename().string().rfind("ttyS", 0) != 0) {
    return false;
  }
  std::ifstream type(tty / "type");
  int port_type = 0;
  // A type that is missing or cannot be read as a number counts as absent, just as 0 does.
  return !(type >> port_type) || port_type == 0;
}

void AddSimulatedPorts(std::vector<std::string>& names) {
  const std::filesystem::path folder = SimulatedPortsDirectory();
  struct stat status {};
  // lstat does not follow links, so the folder itself must be a real directory, and it must belong
  // to this user.
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != getuid()) {
    return;
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    // An entry that is not a symbolic link sets the error and is passed over; a link counts only
    // when it points to a pseudo-terminal.
    if (!error && target.string().rfind("/dev/pts/", 0) == 0) {
      names.push_back(entry.path().string());
    }
  }
}

}  // namespace

std::optional<std::vector<std::string>> SystemPortNames() {
  std::vector<std::string> names;
  AddSimulatedPorts(names);
  try {
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty")) {
      // Terminals without hardware behind them, such as the virtual consoles, have no "device"
      // entry.
      if (std::filesystem::exists(entry.path() / "device") && !IsAbsentLegacyPort(entry.path())) {
        names.push_back("/dev/" + entry.path().filename().string());
      }
    }
  } catch (const std::filesystem::filesystem_error&) {
    // Drops the simulated ports already gathered as well, so the caller never gets a partial list.
    return std::nullopt;
  }
  return names;
}

#endif

QStringList SortPortNames(QStringList names) {
  QCollator collator(QLocale::system());
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(false);
  // Stable, so names that compare equal stay in the source's order.
  std::stable_sort(names.begin(), names.end(),
                   [&collator](const QString& a, const QString& b) { return collator(a, b); });
  return names;
}

void ScanComPorts(QStringList& items, const PortNameSource& source) {
  const std::optional<std::vector<std::string>> names = source();
  // Only a failed source leaves the items alone; an empty list of names empties them.
  if (!names) {
    return;
  }
  QStringList found;
  for (const std::string& name : *names) {
    found << QString::fromLocal8Bit(name);
  }
  items = SortPortNames(found);
}

}  // namespace serial
