/*
 * Judges a MAC by its layout and an SN by its length and bytes, then joins both into one command
 * line. The builder checks nothing itself, so CheckIdentity has to come first.
 */
#include "run/identity.h"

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

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool IsWellFormedMac(std::string_view mac) {
  if (mac.size() != kMacLength) {
    return false;
  }
  for (std::size_t i = 0; i < mac.size(); ++i) {
    // Positions 2, 5, 8, 11 and 14 must hold the colon; lower-case digits fail.
    if (i % 3 == 2 ? mac[i] != ':' : !IsHexDigit(mac[i])) {
      return false;
    }
  }
  return true;
}

IdentityFaults CheckIdentity(std::string_view mac, std::string_view sn) {
  IdentityFaults faults;
  faults.mac = !IsWellFormedMac(mac);
  // 19 is only a minimum, so a longer SN passes.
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
