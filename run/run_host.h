#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace run {

// The four states of the big status word the operator reads from across the bench.
enum class StatusWord { Waiting, Pass, Fail, Error };

// What the step engine and the receive path need from the window and the serial port. The
// window realises every operation; tests realise them with a recording fake. All texts are byte
// strings in the system's 8-bit code page (936); the window converts at its edge.
class RunHost {
 public:
  virtual ~RunHost() = default;

  virtual void ShowStatus(StatusWord word) = 0;

  // The error list: its whole text, and appending one message (the host adds "\r\n").
  virtual std::string ErrorListText() const = 0;
  virtual void AppendError(const std::string& message) = 0;

  // The texts of the WAN MAC and SN entry fields.
  virtual std::string WanText() const = 0;
  virtual std::string SnText() const = 0;

  // End of a unit: enable and empty the WAN and SN fields, enable the model selector.
  virtual void ReopenEntryFields() = 0;
  virtual void FocusWan() = 0;

  // Status bar panels, written from the run record's values.
  virtual void ShowElapsedTime(double elapsed_days) = 0;
  virtual void ShowPassCount(std::int32_t pass_count) = 0;
  virtual void ShowFailCount(std::int32_t fail_count) = 0;

  // The one-second clock that advances the elapsed time.
  virtual void StartClock() = 0;
  virtual void StopClock() = 0;

  // The console log: append one chunk at its end, or replace its whole text.
  virtual void AppendConsoleLog(const std::string& text) = 0;
  virtual void ReplaceConsoleLog(const std::string& text) = 0;

  // Hands the bytes to the port and returns at once; false when they were not taken (port
  // closed). The engine does not look at the result.
  virtual bool WritePort(const char* data, std::size_t length) = 0;

  // Blocks the calling (UI) thread. The engine asks for 5000 ms before each reset reply.
  virtual void Block(std::chrono::milliseconds duration) = 0;
};

}  // namespace run
