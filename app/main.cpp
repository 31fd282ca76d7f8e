// Until the operator window exists, the program walks one recorded unit's console output
// through the receive path and the step engine and prints what it would answer, so the
// dialogue can be checked on any machine.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "run/run_record.h"
#include "serial/receive_path.h"

namespace {

std::string Printable(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

class ConsoleHost : public run::RunHost {
 public:
  void ShowStatus(run::StatusWord word) override {
    static const char* const kWords[] = {"WAITING", "PASS", "FAIL", "ERROR"};
    std::printf("  status word: %s\n", kWords[static_cast<int>(word)]);
  }
  std::string ErrorListText() const override { return errors_; }
  void AppendError(const std::string& message) override { errors_ += message + "\r\n"; }
  std::string WanText() const override { return "00:1A:2B:3C:4D:5E"; }
  std::string SnText() const override { return "QRMX770261216000001"; }
  void ReopenEntryFields() override {
    std::printf("  entry fields emptied, ready for the next unit\n");
  }
  void FocusWan() override {}
  void ShowElapsedTime(double) override {}
  void ShowPassCount(std::int32_t count) override { std::printf("  pass: %d\n", count); }
  void ShowFailCount(std::int32_t count) override { std::printf("  fail: %d\n", count); }
  void StartClock() override {}
  void StopClock() override {}
  void AppendConsoleLog(const std::string&) override {}
  void ReplaceConsoleLog(const std::string&) override {}
  bool WritePort(const char* data, std::size_t length) override {
    std::printf("  reply: \"%s\"\n", Printable(std::string(data, length)).c_str());
    return true;
  }
  void Block(std::chrono::milliseconds duration) override {
    std::printf("  (waits %lld ms before the reset)\n", static_cast<long long>(duration.count()));
  }

 private:
  std::string errors_;
};

}  // namespace

int main() {
  const std::vector<std::string> chunks = {
      "U-Boot 1.1.4 (QR-MX770)\r\nHit any key to stop autoboot:  2 ",
      "\r\nath> ",
      "TFTP from server 192.168.1.10; loading uboot.bin\r\n########\r\ndone\r\nath> ",
      "U-Boot 1.1.4 (QR-MX770)\r\nHit any key to stop autoboot:  2 ",
      "\r\nath> ",
      "mac and sn written\r\ndone\r\nath> ",
      "loading firmware.bin\r\n################\r\nath> ",
      "U-Boot 1.1.4 (QR-MX770)\r\nBooting image at 9f050000 ...\r\n",
  };
  run::RunRecord record;
  run::BuildScript(record);
  run::ResetForShow(record);
  ConsoleHost host;
  std::printf("Dry run of one unit (the operator window is not built yet)\n");
  run::ArmUnit(record);
  for (const std::string& chunk : chunks) {
    std::printf("device: \"%s\"\n", Printable(chunk).c_str());
    serial::ReceiveChunk(record, host, chunk.data(), static_cast<std::uint16_t>(chunk.size()));
  }
  run::ReleaseScript(record);
  return 0;
}
