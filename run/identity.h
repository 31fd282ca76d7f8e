#pragma once

#include <string>
#include <string_view>

namespace run {

// The unit's identity: what makes a WAN MAC and an SN fit to be written into the unit, and the
// boot loader command that writes them. The entry fields' own rules are in entry/.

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

// Six pairs of hex digits (0-9, A-F) joined by ':', as in 00:1A:2B:3C:4D:5E.
bool IsWellFormedMac(std::string_view mac);

// Checks the WAN MAC and SN before they go into the boot loader's command line; a value that
// fails is refused, never escaped or mended. The MAC is written into the unit for life, so it
// must be well formed: the entry field completes at 17 bytes whatever they are, and a pasted
// "00-1A-2B-3C-4D-5E" or a mistyped "AAB:CCDDEEFF" (which the colon rule turns into
// "AA:B::CC:DD:EE:FF") would otherwise go in. The SN comes from a scanner or the clipboard and
// could hold anything; a byte that the boot loader's small shell treats specially (quotes, ';',
// '\\', '$', control bytes, bytes from 0x7F up) could change what the command does. An SN must
// be at least 19 bytes: anything shorter would write an empty or cut identity into the unit.
IdentityFaults CheckIdentity(std::string_view mac, std::string_view sn);

// The identity command: setmac <MAC> "<SN>" 40592613 followed by CR.
std::string BuildIdentityCommand(std::string_view mac, std::string_view sn);

}  // namespace run
