#pragma once

#include <chrono>
#include <string>

#include "sim/console_line.h"

namespace sim {

// How one simulated unit misbehaves, if at all.
struct Scenario {
  std::string name = "good";
  int ping_failures = 0;      // "ping failed" bursts on the boot after the boot-loader upgrade
  bool done = true;           // the identity write confirms with "done"
  bool split_prompt = false;  // the first autoboot prompt has a 250 ms pause inside it
  bool long_burst = false;    // the boot-loader upgrade ends in a 3000-byte burst and prompt
  bool garbage = false;       // NUL bytes and line noise in the output
  bool slow = false;          // long pauses between bursts, slow progress
  int line_drop_at = -1;      // the line goes away while the tool waits at this step of its
                              // script (0 to run::kScript.size(), the wait after the last step)
};

// Known names: good, ping-failed, ping-failed-repeated, no-done, split-prompt, long-burst,
// garbage, slow, line-drop-N (the line goes away while the tool waits at step N of its script,
// run::kScript: from line-drop-0 at the first autoboot prompt to line-drop-<kScript.size()>
// after the last step, at the new firmware's boot), line-drop (during the firmware download).
// Returns false for an unknown name.
bool ScenarioByName(const std::string& name, Scenario& scenario);

// The known names as the usage lists them.
std::string ScenarioNames();

// What happened to one unit, and what the tool should show for it.
struct UnitReport {
  int unit = 0;
  std::string scenario;
  std::string received;  // every byte the tool sent, in order
  std::string printed;   // every byte the unit printed, in order
  std::string mac;       // from the identity command, when one arrived
  std::string sn;
  std::string expected;  // "PASS", "FAIL", or "none" when the tool cannot reach a verdict
  std::string note;
};

// Plays the QR-MX770 boot loader for one unit from power-on to the new firmware booting: boot
// banner and autoboot countdown, the "ath>" shell with its commands (run uboot_upg, reset,
// setmac, run firmware_upg), and the final boot, answering only what it receives.
class BootLoader {
 public:
  BootLoader(ConsoleLine& line, std::chrono::milliseconds per_count)
      : line_(line), per_count_(per_count) {}

  UnitReport RunUnit(int number, const Scenario& scenario);

 private:
  enum class Shell { kReset, kGone };

  bool Boot();
  Shell RunShell();
  bool Countdown();
  void BootFirmware();
  void RunCommand(const std::string& command);
  void UpgradeBootLoader();
  void UpgradeFirmware();
  void WriteIdentity(const std::string& command);
  void Progress(int bursts, std::chrono::milliseconds gap);
  void Say(const std::string& text);
  std::chrono::milliseconds Gap(int normal_ms) const;
  std::string Expected() const;
  bool LineDropsAt(std::size_t step);

  ConsoleLine& line_;
  std::chrono::milliseconds per_count_;
  Scenario scenario_;
  UnitReport report_;
  int boots_ = 0;
  bool boot_loader_upgraded_ = false;
  bool identity_written_ = false;
  bool done_given_ = false;
  bool firmware_upgraded_ = false;
  bool firmware_booted_after_upgrade_ = false;
};

}  // namespace sim
