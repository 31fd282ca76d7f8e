#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace run {

// The four states of the big status word the operator reads from across the bench.
enum class StatusWord { Waiting, Pass, Fail, Error };

// The roles through which the run's rules act on the operator window and the serial port. The
// window realises them; tests and the test model realise them with recording fakes. A rule takes
// only the roles it touches, so its signature says what it may change; the few that touch every
// role take the whole `Window`. All texts are byte strings in the system's 8-bit code page (936);
// the window converts at its edge. Each operation's name is unique across the roles, so that one
// class may realise several.

// The WAN MAC and SN entry fields, the model selector beside them and the SN's test timer.
class EntryFields {
 public:
  virtual ~EntryFields() = default;

  virtual std::string WanText() const = 0;
  virtual std::string SnText() const = 0;
  // Writing a field's text runs that field's change handling before the write returns, and only
  // when the text differs, as an operator's edit does.
  virtual void SetWanText(const std::string& text) = 0;

  // Locked means disabled: no input and no focus.
  virtual void SetWanLocked(bool locked) = 0;
  virtual void SetSnLocked(bool locked) = 0;
  virtual void SetModelLocked(bool locked) = 0;
  virtual bool SnLocked() const = 0;

  // Moving the focus into a field selects its whole text.
  virtual void FocusWan() = 0;
  virtual void FocusSn() = 0;
  virtual void SelectAllWan() = 0;

  // End of a unit: enable and empty the WAN and SN fields, enable the model selector.
  virtual void ReopenEntryFields() = 0;

  // The one-shot SN test timer.
  virtual void RestartSnTimer() = 0;
  virtual void StopSnTimer() = 0;
};

// The error list: its whole text, appending one message (the list adds "\r\n"), emptying it.
class ErrorList {
 public:
  virtual ~ErrorList() = default;

  virtual std::string ErrorListText() const = 0;
  virtual void AppendError(const std::string& message) = 0;
  virtual void ClearErrors() = 0;
};

// The big status word, the status bar's time and tallies, written from the run record's values,
// and the one-second clock that advances the time.
class StatusDisplay {
 public:
  virtual ~StatusDisplay() = default;

  virtual void ShowStatus(StatusWord word) = 0;
  virtual void ShowElapsedTime(double elapsed_days) = 0;
  virtual void ShowPassCount(std::int32_t pass_count) = 0;
  virtual void ShowFailCount(std::int32_t fail_count) = 0;
  virtual void StartClock() = 0;
  virtual void StopClock() = 0;
};

// The console log: append one chunk at its end, replace its whole text, or empty it.
class ConsoleLog {
 public:
  virtual ~ConsoleLog() = default;

  virtual void AppendConsoleLog(const std::string& text) = 0;
  virtual void ReplaceConsoleLog(const std::string& text) = 0;
  virtual void ClearConsoleLog() = 0;
};

// The serial port, the operation box's controls beside it (open/close button, port and rate
// selectors, lamp, Reset) and the TFTP server the unit loads its images from.
class PortControls {
 public:
  virtual ~PortControls() = default;

  // Hands the bytes to the port and returns at once; false when they were not taken (port
  // closed). The engine does not look at the result.
  virtual bool WritePort(const char* data, std::size_t length) = 0;
  // Blocks the calling (UI) thread. The engine asks for 5000 ms before each reset reply.
  virtual void Block(std::chrono::milliseconds duration) = 0;
  // The open/close button's caption, the port and rate selectors (locked while open), the lamp.
  virtual void ShowPortOpen(bool open) = 0;
  // Closes the port and waits for its threads; chunks already on their way still arrive.
  virtual void StopPort() = 0;
  virtual void EnableReset(bool enabled) = 0;
  // Closes a running TFTP server and starts a fresh hidden one.
  virtual void RestartTftpServer() = 0;
};

// Every role at once, for the rules that touch them all.
struct Window {
  EntryFields& entry;
  ErrorList& errors;
  StatusDisplay& status;
  ConsoleLog& console;
  PortControls& port;
};

// The whole window of a class that realises every role itself.
template <typename AllRoles>
Window WholeWindow(AllRoles& all) {
  return {all, all, all, all, all};
}

}  // namespace run
