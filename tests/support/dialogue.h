#pragma once

// A unit's identity and the console dialogue the tool must have with its boot loader.
#include <cstdio>
#include <string>

struct Unit {
  std::string mac;
  std::string sn;
};

inline Unit UnitNumber(int n) {
  char mac[18];
  std::snprintf(mac, sizeof mac, "00:1A:2B:3C:%02X:%02X", n / 256 % 256, n % 256);
  char sn[20];
  std::snprintf(sn, sizeof sn, "QRMX77026121%07u", static_cast<unsigned>(n) % 10000000u);
  return {mac, sn};
}

// What the tool types into the console for a whole unit, restated from the boot loader's
// dialogue.
inline std::string WholeDialogue(const Unit& unit) {
  return "\r\r"
         "run uboot_upg\r"
         "reset\r"
         "\r\r"
         "setmac " +
         unit.mac + " \"" + unit.sn + "\" 40592613 \r" +
         "run firmware_upg\r"
         "reset\r";
}
