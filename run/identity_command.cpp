/*
 * Judges both values by length and bytes before they are joined into one command line. The builder
 * repeats none of the tests, so callers must run CheckIdentity first.
 */
#include "run/identity_command.h"

#include <algorithm>

namespace run {

namespace {

bool IsUnsafeByte(unsigned char byte) {
  switch (byte) {
    case '"':
    case '\'':
    case ';':
    case '\\':
    case '$':
      return true;
    default:
      return byte < 0x20 || byte >= 0x7F;
  }
}

bool HoldsUnsafeByte(std::string_view value) {
  return std::any_of(value.begin(), value.end(),
                     [](char c) { return IsUnsafeByte(static_cast<unsigned char>(c)); });
}

}  // namespace

IdentityFaults CheckIdentity(std::string_view mac, std::string_view sn) {
  IdentityFaults faults;
  // Only the MAC is tested for spaces: it goes out unquoted, while the quotes hold an SN with
  // spaces together.
  faults.mac =
      mac.size() != kMacLength || HoldsUnsafeByte(mac) || mac.find(' ') != std::string_view::npos;
  faults.sn = sn.size() < kSnLength || HoldsUnsafeByte(sn);
  return faults;
}

std::string BuildIdentityCommand(std::string_view mac, std::string_view sn) {
  std::string command = "setmac ";
  command += mac;
  command += " \"";
  command += sn;
  command += "\" 40592613 \r";
  return command;
}

}  // namespace run
