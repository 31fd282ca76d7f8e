#pragma once

#include <chrono>
#include <cstdint>

namespace tftp {

// The companion TFTP server the device downloads its images from.
inline constexpr char kServerWindowTitle[] = "Tftpd32 by Ostrevik";
inline constexpr char kServerProgram[] = "tftpd32.exe";

// Makes sure a fresh, hidden copy of the TFTP server runs: asks one running copy to close
// through its main window (waiting at most `close_limit` for it, so a hung server cannot hang
// the tool), then starts "tftpd32.exe", looked up from the working directory first. Reports
// nothing: a missing server shows later as failed downloads on the device's console. The
// server outlives the tool. `owner_window` is the native handle of the tool's window.
void RestartTftpServer(std::uintptr_t owner_window = 0,
                       std::chrono::milliseconds close_limit = std::chrono::seconds(5));

}  // namespace tftp
