/*
 * Reads the port names from one registry key, value by value, until Windows reports that there are
 * no more; another error discards the names gathered so far.
 */
#include <windows.h>

#include <cstring>

#include "serial/registry_ports.h"

namespace serial {

namespace {

// Closes the key on every way out.
struct OpenKey {
  HKEY handle = nullptr;
  ~OpenKey() {
    if (handle != nullptr) {
      RegCloseKey(handle);
    }
  }
};

}  // namespace

std::optional<std::vector<std::string>> RegistryPortNames(RegistryRoot root, const char* key) {
  OpenKey open;
  const HKEY base = root == RegistryRoot::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  if (RegOpenKeyExA(base, key, 0, KEY_READ, &open.handle) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (DWORD index = 0;; ++index) {
    // Both sizes are set afresh for every call: the call overwrites them.
    char value_name[256];
    BYTE data[256];
    // Counts the terminator on the way in, hence the limit of 255 characters.
    DWORD name_size = sizeof value_name;
    DWORD data_size = sizeof data;
    DWORD type = 0;
    const LONG status =
        RegEnumValueA(open.handle, index, value_name, &name_size, nullptr, &type, data, &data_size);
    // The only successful way out; a key without values gives an empty list, not a failure.
    if (status == ERROR_NO_MORE_ITEMS) {
      return names;
    }
    if (status != ERROR_SUCCESS) {
      return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char*>(data);
    // Registry data need not end in a NUL, so the size bounds the search: "COM3" stored with its
    // NUL has size 5 and gives 4 characters.
    names.emplace_back(text, strnlen(text, data_size));
  }
}

}  // namespace serial
