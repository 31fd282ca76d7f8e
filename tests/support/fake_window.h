/*
 * Implements all five window roles in one object, so that calls made through different roles land
 * in a single event list in the order they happened. A test sets the public fields, hands the
 * rules the result of whole(), and compares the recorded lines with those it expects. Some
 * operations also change the state that is read back, such as the error list, while others leave
 * only their line.
 */
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "run/window_roles.h"

// Every window role as a recording fake: each operation a rule asks for, in order, as one
// readable line, and the state the rules read back (error list, entry fields). Blocks are
// recorded, not slept; writing the WAN text records it and runs no change handling.
class FakeWindow : public run::EntryFields,
                   public run::ErrorList,
                   public run::StatusDisplay,
                   public run::ConsoleLog,
                   public run::PortControls {
 public:
  // The exact wording of these lines is what tests compare, so changing a string below changes the
  // expected text of every test that checks it.
  std::vector<std::string> events;
  std::string error_list;
  std::string wan = "00:1A:2B:3C:4D:5E";
  std::string sn = "QRMX770261216000001";
  std::string console_log;
  std::vector<std::string> writes;

  run::Window whole() { return run::WholeWindow(*this); }

  // Takes the events recorded so far, so a test can look at one chunk's effects.
  std::vector<std::string> TakeEvents() {
    // The swap leaves events empty, so the next call returns only what was recorded after this
    // one.
    std::vector<std::string> taken;
    taken.swap(events);
    return taken;
  }

  // run::EntryFields
  std::string WanText() const override { return wan; }
  std::string SnText() const override { return sn; }
  // The wan field stays as it is, so WanText() still gives the value the test set.
  void SetWanText(const std::string& text) override { events.push_back("wan text '" + text + "'"); }
  void SetWanLocked(bool locked) override { events.push_back(Lock("wan", locked)); }
  void SetSnLocked(bool locked) override { events.push_back(Lock("sn", locked)); }
  void SetModelLocked(bool locked) override { events.push_back(Lock("model", locked)); }
  // The answer is fixed and does not follow SetSnLocked, which only records.
  bool SnLocked() const override { return false; }
  void FocusWan() override { events.push_back("focus wan"); }
  void FocusSn() override { events.push_back("focus sn"); }
  void SelectAllWan() override { events.push_back("select wan"); }
  void ReopenEntryFields() override {
    // Both fields are emptied before the line is recorded, so later reads give empty text.
    wan.clear();
    sn.clear();
    events.push_back("reopen entry");
  }
  void RestartSnTimer() override { events.push_back("sn timer restart"); }
  void StopSnTimer() override { events.push_back("sn timer stop"); }

  // run::ErrorList
  std::string ErrorListText() const override { return error_list; }
  void AppendError(const std::string& message) override {
    // The stored text gets a line end after each message and the event does not: errors a and b
    // read back as "a\r\nb\r\n".
    error_list += message + "\r\n";
    events.push_back("error " + message);
  }
  void ClearErrors() override { events.push_back("errors clear"); }

  // run::StatusDisplay
  void ShowStatus(run::StatusWord word) override {
    static const char* const kWords[] = {"WAITING", "PASS", "FAIL", "ERROR"};
    // The enum's value is the index, so the words must stand in the enum's order, and a new status
    // needs its word here.
    events.push_back(std::string("status ") + kWords[static_cast<int>(word)]);
  }
  void ShowElapsedTime(double days) override {
    // Days become whole seconds, with 0.5 added so that the cut rounds to the nearest: 0.001 days
    // is 86.4 s, then 86.9, recorded as "time 86s".
    events.push_back("time " + std::to_string(static_cast<long long>(days * 86400.0 + 0.5)) + "s");
  }
  void ShowPassCount(std::int32_t count) override {
    events.push_back("pass " + std::to_string(count));
  }
  void ShowFailCount(std::int32_t count) override {
    events.push_back("fail " + std::to_string(count));
  }
  void StartClock() override { events.push_back("clock start"); }
  void StopClock() override { events.push_back("clock stop"); }

  // run::ConsoleLog
  void AppendConsoleLog(const std::string& text) override {
    console_log += text;
    events.push_back("log append");
  }
  void ReplaceConsoleLog(const std::string& text) override {
    console_log = text;
    events.push_back("log replace");
  }
  void ClearConsoleLog() override { events.push_back("log clear"); }

  // run::PortControls
  bool WritePort(const char* data, std::size_t length) override {
    // The length is passed on, so a zero byte in the data is kept. Success is the only result,
    // whatever is written.
    writes.emplace_back(data, length);
    events.push_back("write " + writes.back());
    return true;
  }
  void Block(std::chrono::milliseconds duration) override {
    events.push_back("block " + std::to_string(duration.count()));
  }
  void ShowPortOpen(bool open) override {
    events.push_back(open ? "port shown open" : "port shown closed");
  }
  void StopPort() override { events.push_back("port stop"); }
  void EnableReset(bool enabled) override {
    events.push_back(enabled ? "reset enable" : "reset disable");
  }
  void RestartTftpServer() override { events.push_back("tftp restart"); }

 private:
  static std::string Lock(const std::string& control, bool locked) {
    return control + (locked ? " lock" : " unlock");
  }
};
