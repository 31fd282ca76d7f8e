#pragma once

#include <optional>
#include <string>
#include <vector>

namespace serial {

// Where Windows keeps one value per serial port present; the value's data is the port name.
enum class RegistryRoot { kLocalMachine, kCurrentUser };
inline constexpr char kSerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The data of every value of the key, as strings up to their NUL, in enumeration order;
// nothing when the key cannot be opened or any value cannot be read whole (a name longer than
// 255 characters or data longer than 256 bytes): a partial list is never returned.
std::optional<std::vector<std::string>> RegistryPortNames(
    RegistryRoot root = RegistryRoot::kLocalMachine, const char* key = kSerialCommKey);

}  // namespace serial
