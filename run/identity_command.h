#pragma once

#include <string>
#include <string_view>

namespace run {

// A complete WAN MAC: six pairs joined by ':'.
inline constexpr std::size_t kMacLength = 17;
// The serial number printed on the unit's label.
inline constexpr std::size_t kSnLength = 19;

// Which of the two entered identity values may not be written into the unit.
struct IdentityFaults {
  bool mac = false;
  bool sn = false;
  bool any() const { return mac || sn; }
};

// Checks the WAN MAC and SN before they go into the boot loader's command line. The values
// come from a scanner or the clipboard and could hold anything; a byte that the boot loader's
// small shell treats specially (quotes, ';', '\\', '$', control bytes, bytes from 0x7F up, and
// a space in the unquoted MAC) could change what the command does, so such a value is refused
// rather than escaped. A MAC must be 17 bytes and an SN at least 19 bytes: anything shorter
// would write an empty or cut identity into the unit.
IdentityFaults CheckIdentity(std::string_view mac, std::string_view sn);

// The identity command: setmac <MAC> "<SN>" 40592613 followed by CR.
std::string BuildIdentityCommand(std::string_view mac, std::string_view sn);

}  // namespace run
