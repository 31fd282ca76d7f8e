#include "serial/port_discovery.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>
#include <fstream>
#endif

namespace serial {

#ifdef _WIN32

std::optional<std::vector<std::string>> SystemPortNames() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (DWORD index = 0;; ++index) {
    char value_name[256];
    BYTE data[256];
    DWORD name_size = sizeof value_name;
    DWORD data_size = sizeof data;
    DWORD type = 0;
    const LONG status =
        RegEnumValueA(key, index, value_name, &name_size, nullptr, &type, data, &data_size);
    if (status == ERROR_NO_MORE_ITEMS) {
      break;
    }
    if (status != ERROR_SUCCESS) {
      RegCloseKey(key);
      return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char*>(data);
    names.emplace_back(text, strnlen(text, data_size));
  }
  RegCloseKey(key);
  return names;
}

#else

namespace {

// Legacy 8250 ports are listed whether or not a UART answers; the driver reports type 0 for
// those that are not there.
bool IsAbsentLegacyPort(const std::filesystem::path& tty) {
  if (tty.filename().string().rfind("ttyS", 0) != 0) {
    return false;
  }
  std::ifstream type(tty / "type");
  int port_type = 0;
  return !(type >> port_type) || port_type == 0;
}

}  // namespace

std::optional<std::vector<std::string>> SystemPortNames() {
  std::vector<std::string> names;
  try {
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty")) {
      if (std::filesystem::exists(entry.path() / "device") && !IsAbsentLegacyPort(entry.path())) {
        names.push_back("/dev/" + entry.path().filename().string());
      }
    }
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
  return names;
}

#endif

QStringList SortPortNames(QStringList names) {
  QCollator collator(QLocale::system());
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(false);
  std::stable_sort(names.begin(), names.end(),
                   [&collator](const QString& a, const QString& b) { return collator(a, b); });
  return names;
}

void ScanComPorts(QStringList& items, const PortNameSource& source) {
  const std::optional<std::vector<std::string>> names = source();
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
