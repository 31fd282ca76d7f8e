#include "sim/boot_loader.h"

#include <array>
#include <charconv>
#include <random>
#include <regex>
#include <string_view>

#include "run/console_script.h"

namespace sim {

namespace {

using std::chrono::milliseconds;

constexpr char kPrompt[] = "ath> ";
constexpr milliseconds kIdleLimit{120000};  // a shell left alone this long ends the unit
constexpr std::string_view kAutobootPrompt = "Hit any key to stop autoboot";

// The step of the tool's script (an index of run::kScript; kScript.size() once every step is
// answered and the tool waits for the new firmware's boot) that the tool waits at when each
// point where a unit can lose its line comes, found in the script itself so that a step added to
// it moves them along.

// The step that waits for the autoboot prompt of the given boot (1, 2, ...).
consteval std::size_t AutobootStep(int boot) {
  for (std::size_t step = 0; step < run::kScript.size(); ++step) {
    if (run::kScript[step].prompt == kAutobootPrompt && --boot == 0) {
      return step;
    }
  }
  return run::kScript.size();
}

// The step after the one that sends the reply: the tool waits at it while the command runs.
consteval std::size_t StepAfterReply(std::string_view reply) {
  for (std::size_t step = 0; step < run::kScript.size(); ++step) {
    if (run::kScript[step].reply == reply) {
      return step + 1;
    }
  }
  throw "no step of the script sends this reply";  // not a constant: the build stops here
}

consteval std::size_t StepAfterIdentity() {
  for (std::size_t step = 0; step < run::kScript.size(); ++step) {
    if (run::kScript[step].action == run::StepAction::kWriteIdentity) {
      return step + 1;
    }
  }
  throw "no step of the script writes the identity";
}

constexpr std::size_t kAtFirstAutoboot = AutobootStep(1);
constexpr std::size_t kAtFirstShell = kAtFirstAutoboot + 1;
constexpr std::size_t kInBootLoaderDownload = StepAfterReply("run uboot_upg\r");
constexpr std::size_t kAtSecondAutoboot = AutobootStep(2);
constexpr std::size_t kAtSecondShell = kAtSecondAutoboot + 1;
constexpr std::size_t kInIdentityWrite = StepAfterIdentity();
constexpr std::size_t kInFirmwareDownload = StepAfterReply("run firmware_upg\r");
constexpr std::size_t kAtFirmwareBoot = run::kScript.size();  // every step answered

// The points in the order a unit comes to them: one for every step of the script and one for the
// wait after the last, so that line-drop-N exists for every step the tool can wait at. A step
// added to the script needs a point of its own here, where the simulator plays it.
constexpr std::array kDropPoints = {kAtFirstAutoboot,    kAtFirstShell,  kInBootLoaderDownload,
                                    kAtSecondAutoboot,   kAtSecondShell, kInIdentityWrite,
                                    kInFirmwareDownload, kAtFirmwareBoot};
static_assert(kDropPoints.size() == run::kScript.size() + 1,
              "a step of the script without a point where its unit can lose its line");
static_assert(
    [] {
      for (std::size_t i = 0; i < kDropPoints.size(); ++i) {
        if (kDropPoints[i] != i) {
          return false;
        }
      }
      return true;
    }(),
    "the points where a unit can lose its line are not the script's steps in order");

const char kBanner[] =
    "\r\n\r\nU-Boot 1.1.4 (Dec  2 2025 - 10:12:40)\r\n\r\n"
    "QR-MX770 (ar934x) U-boot\r\n\r\n"
    "DRAM:  128 MB\r\n"
    "Flash Manuf Id 0xc2, DeviceId0 0x20, DeviceId1 0x18\r\n"
    "flash size 16MB, sector count = 256\r\n"
    "Flash: 16 MB\r\n"
    "Using default environment\r\n\r\n"
    "In:    serial\r\nOut:   serial\r\nErr:   serial\r\n"
    "Net:   ath_gmac_enet_initialize...\r\n"
    "athrs17_reg_init: complete\r\n"
    "eth0: 00:03:7f:09:0b:ad\r\neth0 up\r\neth0\r\n";

// Bytes that a noisy line or a confused driver can print: NULs, control bytes and high bytes,
// never anything that spells one of the texts the tool looks for.
std::string Garbage(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned value = random() % 48;
    bytes += static_cast<char>(value < 16 ? value : 0x80 + value);
  }
  return bytes;
}

std::string EnvironmentDump() {
  std::string dump = "\r\n";
  for (int i = 0; dump.size() < 2990; ++i) {
    dump += "bootargs_" + std::to_string(i) +
            "=console=ttyS0,115200 root=31:02 rootfstype=squashfs,jffs2 init=/sbin/init\r\n";
  }
  return dump;
}

}  // namespace

bool ScenarioByName(const std::string& name, Scenario& scenario) {
  scenario = Scenario{};
  scenario.name = name;
  if (name == "ping-failed") {
    scenario.ping_failures = 1;
  } else if (name == "ping-failed-repeated") {
    scenario.ping_failures = 3;
  } else if (name == "no-done") {
    scenario.done = false;
  } else if (name == "split-prompt") {
    scenario.split_prompt = true;
  } else if (name == "long-burst") {
    scenario.long_burst = true;
  } else if (name == "garbage") {
    scenario.garbage = true;
  } else if (name == "slow") {
    scenario.slow = true;
  } else if (name == "line-drop") {
    scenario.line_drop_at = static_cast<int>(kInFirmwareDownload);
  } else if (name.starts_with("line-drop-")) {
    const char* end = name.data() + name.size();
    int step = -1;
    const auto [last, error] = std::from_chars(name.data() + 10, end, step);
    if (error != std::errc() || last != end || step < 0 ||
        static_cast<std::size_t>(step) > run::kScript.size()) {
      return false;
    }
    scenario.line_drop_at = step;
  } else {
    return name == "good";
  }
  return true;
}

std::string ScenarioNames() {
  return "good ping-failed ping-failed-repeated no-done split-prompt long-burst garbage slow "
         "line-drop line-drop-0 ... line-drop-" +
         std::to_string(run::kScript.size());
}

UnitReport BootLoader::RunUnit(int number, const Scenario& scenario) {
  scenario_ = scenario;
  report_ = UnitReport{};
  report_.unit = number;
  report_.scenario = scenario.name;
  boots_ = 0;
  boot_loader_upgraded_ = identity_written_ = done_given_ = false;
  firmware_upgraded_ = firmware_booted_after_upgrade_ = false;
  line_.TakeReceived();
  line_.TakePrinted();
  line_.DropPending();  // what the tool typed while the unit was off never reached it

  while (Boot() && RunShell() == Shell::kReset && !line_.hung_up()) {
  }
  if (line_.hung_up()) {
    report_.note = "the line went away";
  }
  report_.received = line_.TakeReceived();
  report_.printed = line_.TakePrinted();
  report_.expected = Expected();
  return report_;
}

// One boot: banner, countdown, then either the shell (true) or the firmware (false).
bool BootLoader::Boot() {
  ++boots_;
  line_.Pause(Gap(300));
  Say(kBanner);
  if (scenario_.garbage) {
    line_.Pause(Gap(40));
    Say(Garbage(300, static_cast<unsigned>(report_.unit * 10 + boots_)) + "\r\n");
  }
  if (boots_ == 2) {
    // The last one shares its burst with the countdown prompt that follows within 30 ms.
    for (int i = 0; i < scenario_.ping_failures; ++i) {
      line_.Pause(Gap(300));
      Say("ping failed; host 192.168.1.10 is not alive\r\n");
    }
  }
  line_.Pause(Gap(30));
  if (LineDropsAt(boots_ == 1   ? kAtFirstAutoboot
                  : boots_ == 2 ? kAtSecondAutoboot
                                : kAtFirmwareBoot)) {
    return false;
  }
  if (Countdown()) {
    return true;
  }
  BootFirmware();
  return false;
}

// The countdown stops at the first byte the tool sends; that byte is used up, as on the device.
bool BootLoader::Countdown() {
  if (scenario_.split_prompt && boots_ == 1) {
    Say("Hit any key to st");
    line_.Pause(milliseconds(250));
    Say("op autoboot:  2 ");
  } else {
    Say("Hit any key to stop autoboot:  2 ");
  }
  for (int count = 2; count > 0; --count) {
    if (line_.ReadByte(per_count_)) {
      Say("\b\b\b 0 \r\n");
      return true;
    }
    Say("\b\b\b " + std::to_string(count - 1) + " ");
  }
  Say("\r\n");
  return false;
}

void BootLoader::BootFirmware() {
  Say("## Booting image at 9f050000 ...\r\n   Image Name:   MIPS OpenWrt Linux-4.14.241\r\n"
      "   Data Size:    1531283 Bytes =  1.5 MB\r\n   Verifying Checksum ... OK\r\n");
  line_.Pause(Gap(200));
  Say("   Uncompressing Kernel Image ... OK\r\n\r\nStarting kernel ...\r\n\r\n");
  line_.Pause(Gap(300));
  Say("[    0.000000] Linux version 4.14.241 (builder@qr) #0 Tue Dec 2 10:12:40 2025\r\n");
  line_.Pause(Gap(300));
  if (boots_ == 3 && firmware_upgraded_) {
    firmware_booted_after_upgrade_ = true;
  }
}

BootLoader::Shell BootLoader::RunShell() {
  if (LineDropsAt(boots_ == 1 ? kAtFirstShell : kAtSecondShell)) {
    return Shell::kGone;
  }
  Say(kPrompt);
  std::string command;
  while (!line_.hung_up()) {
    const std::optional<char> byte = line_.ReadByte(kIdleLimit);
    if (!byte) {
      return Shell::kGone;
    }
    if (*byte != '\r' && *byte != '\n') {
      command += *byte;
      Say(std::string(1, *byte));  // the shell echoes what is typed
      continue;
    }
    Say("\r\n");
    if (command == "reset") {
      line_.Pause(Gap(100));
      return Shell::kReset;
    }
    RunCommand(command);
    command.clear();
    if (!line_.hung_up()) {
      Say(kPrompt);
    }
  }
  return Shell::kGone;
}

void BootLoader::RunCommand(const std::string& command) {
  if (command.empty()) {
    return;  // a bare Enter gives a new prompt
  }
  if (command == "run uboot_upg") {
    UpgradeBootLoader();
  } else if (command == "run firmware_upg") {
    UpgradeFirmware();
  } else if (command.rfind("setmac", 0) == 0) {
    WriteIdentity(command);
  } else {
    Say("Unknown command '" + command.substr(0, command.find(' ')) + "' - try 'help'\r\n");
  }
}

void BootLoader::UpgradeBootLoader() {
  Say("Using eth0 device\r\nTFTP from server 192.168.1.10; our IP address is 192.168.1.1\r\n"
      "Filename 'qr-mx770-uboot.bin'.\r\nLoad address: 0x80060000\r\nLoading: ");
  Progress(3, Gap(60));
  if (LineDropsAt(kInBootLoaderDownload)) {
    return;
  }
  Progress(3, Gap(60));
  Say("\r\ndone\r\nBytes transferred = 131072 (20000 hex)\r\n");
  line_.Pause(Gap(200));
  Say("Un-Protected 1 sectors\r\nErasing flash... done\r\nCopy to Flash... write addr: 9f000000\r\n"
      "done\r\n");
  boot_loader_upgraded_ = true;
  if (scenario_.long_burst) {
    line_.Pause(Gap(200));
    Say(EnvironmentDump());  // the prompt that follows ends this same burst
  }
}

void BootLoader::WriteIdentity(const std::string& command) {
  // setmac <MAC> "<SN>" 40592613 : the trailing blank is part of what the tool sends.
  static const std::regex kIdentity(
      R"re(setmac ([0-9A-F]{2}(?::[0-9A-F]{2}){5}) "([ !#-~]{1,21})" 40592613 )re");
  std::smatch match;
  if (!std::regex_match(command, match, kIdentity)) {
    Say("Usage: setmac <mac> \"<sn>\" <key>\r\n");
    report_.note = "malformed identity command";
    return;
  }
  report_.mac = match[1];
  report_.sn = match[2];
  identity_written_ = true;
  done_given_ = scenario_.done;
  line_.Pause(Gap(50));
  if (LineDropsAt(kInIdentityWrite)) {
    return;
  }
  std::string answer = "wan mac " + report_.mac + ", sn " + report_.sn + "\r\n";
  answer += scenario_.done ? "write art partition... done\r\n" : "write art partition... error\r\n";
  Say(answer);  // the prompt follows in the same burst
}

void BootLoader::UpgradeFirmware() {
  Say("Using eth0 device\r\nTFTP from server 192.168.1.10; our IP address is 192.168.1.1\r\n"
      "Filename 'qr-mx770-firmware.bin'.\r\nLoad address: 0x80060000\r\nLoading: ");
  Progress(3, Gap(60));
  if (LineDropsAt(kInFirmwareDownload)) {
    return;
  }
  Progress(37, Gap(40));
  Say("\r\ndone\r\nBytes transferred = 7602176 (740000 hex)\r\n");
  line_.Pause(Gap(200));
  Say("Erasing flash... ");
  line_.Pause(Gap(400));
  Say("done\r\nCopy to Flash... write addr: 9f050000\r\ndone\r\n");
  firmware_upgraded_ = true;
}

// A download's hash marks, a line of them per burst.
void BootLoader::Progress(int bursts, std::chrono::milliseconds gap) {
  for (int i = 0; i < bursts; ++i) {
    Say(std::string(65, '#') + "\r\n         ");
    line_.Pause(gap);
  }
}

void BootLoader::Say(const std::string& text) {
  line_.Emit(text);
}

// The device's pauses; a slow unit takes several times as long, but still well under the
// 100 ms quiet-line rule inside a burst that ends in a prompt.
std::chrono::milliseconds BootLoader::Gap(int normal_ms) const {
  return milliseconds(scenario_.slow ? normal_ms * 4 : normal_ms);
}

// Pulls the cable when the scenario says so for the step the tool is now waiting at.
bool BootLoader::LineDropsAt(std::size_t step) {
  if (scenario_.line_drop_at == static_cast<int>(step)) {
    line_.HangUp();
  }
  return line_.hung_up();
}

std::string BootLoader::Expected() const {
  if (!firmware_booted_after_upgrade_) {
    return "none";
  }
  const bool passes =
      boot_loader_upgraded_ && identity_written_ && done_given_ && scenario_.ping_failures == 0;
  return passes ? "PASS" : "FAIL";
}

}  // namespace sim
