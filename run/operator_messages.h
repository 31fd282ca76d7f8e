#pragma once

#include <array>
#include <string_view>

namespace run {

// The messages the tool lists for the operator in the error list, as bytes of code page 936.

// "升级uboot失败": the boot-loader upgrade failed.
inline constexpr std::string_view kUbootFailedMessage = "\xC9\xFD\xBC\xB6uboot\xCA\xA7\xB0\xDC";
// "SN未扫描或格式错误": the SN was not scanned or is malformed.
inline constexpr std::string_view kBadSnMessage =
    "SN\xCE\xB4\xC9\xA8\xC3\xE8\xBB\xF2\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3";
// "WAN MAC地址未扫描或格式错误": the WAN MAC was not scanned or is malformed.
inline constexpr std::string_view kBadMacMessage =
    "WAN MAC\xB5\xD8\xD6\xB7\xCE\xB4\xC9\xA8\xC3\xE8\xBB\xF2\xB8\xF1\xCA\xBD\xB4\xED\xCE\xF3";
// "run firmware_upd未完成": the firmware upgrade did not confirm.
inline constexpr std::string_view kFirmwareUnconfirmedMessage =
    "run firmware_upd\xCE\xB4\xCD\xEA\xB3\xC9";
// "WAN MAC地址未扫描": an SN was scanned before the WAN MAC.
inline constexpr std::string_view kMacNotScannedMessage =
    "WAN MAC\xB5\xD8\xD6\xB7\xCE\xB4\xC9\xA8\xC3\xE8";
// Follows kFirmwareUnconfirmedMessage: "done=" and how many of the firmware's two "done" marks
// were seen, in decimal.
inline constexpr std::string_view kDoneCountPrefix = "done=";

// Every fixed message above; with "done=<count>" these are all the error list ever holds.
inline constexpr std::array<std::string_view, 5> kFixedMessages = {
    kUbootFailedMessage, kBadSnMessage, kBadMacMessage, kFirmwareUnconfirmedMessage,
    kMacNotScannedMessage};

}  // namespace run
