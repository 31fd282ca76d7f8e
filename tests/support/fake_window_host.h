/*
 * Joins the step engine's recorder and the window sequences' operations in one object with one
 * event list, so a test sees the order in which the two interleave. Operations FakeRunHost already
 * records are passed on to it, together with the state it keeps; the remaining ones add their own
 * line here and change nothing else.
 */
#pragma once

#include <string>

#include "run/window_events.h"
#include "tests/support/fake_run_host.h"

// The window's operations as a recording fake: the step engine's through FakeRunHost, the
// window sequences' own as lines of their own.
class FakeWindowHost : public FakeRunHost, public run::WindowHost {
 public:
  // run::RunHost through FakeRunHost's recording.
  void ShowStatus(run::StatusWord word) override { FakeRunHost::ShowStatus(word); }
  // An override in this class is the final one for each base that declares the function, so a call
  // through either interface reaches the same recording. The FakeRunHost:: prefix is needed:
  // without it the function would call itself without end.
  std::string ErrorListText() const override { return FakeRunHost::ErrorListText(); }
  void AppendError(const std::string& message) override { FakeRunHost::AppendError(message); }
  std::string WanText() const override { return FakeRunHost::WanText(); }
  std::string SnText() const override { return FakeRunHost::SnText(); }
  void ReopenEntryFields() override { FakeRunHost::ReopenEntryFields(); }
  void FocusWan() override { FakeRunHost::FocusWan(); }
  void ShowElapsedTime(double days) override { FakeRunHost::ShowElapsedTime(days); }
  void ShowPassCount(std::int32_t count) override { FakeRunHost::ShowPassCount(count); }
  void ShowFailCount(std::int32_t count) override { FakeRunHost::ShowFailCount(count); }
  void StartClock() override { FakeRunHost::StartClock(); }
  void StopClock() override { FakeRunHost::StopClock(); }
  void AppendConsoleLog(const std::string& text) override { FakeRunHost::AppendConsoleLog(text); }
  void ReplaceConsoleLog(const std::string& text) override { FakeRunHost::ReplaceConsoleLog(text); }
  bool WritePort(const char* data, std::size_t length) override {
    return FakeRunHost::WritePort(data, length);
  }
  void Block(std::chrono::milliseconds duration) override { FakeRunHost::Block(duration); }

  // Only the request is recorded: console_log keeps its text, and error_list does the same in
  // ClearErrors below.
  void ClearConsoleLog() override { events.push_back("log clear"); }
  void ClearErrors() override { events.push_back("errors clear"); }
  // WanText() goes on returning the field in FakeRunHost, which this does not touch.
  void SetWanText(const std::string& text) override { events.push_back("wan text '" + text + "'"); }
  void SetWanLocked(bool locked) override { events.push_back(Lock("wan", locked)); }
  void SetModelLocked(bool locked) override { events.push_back(Lock("model", locked)); }
  void EnableReset(bool enabled) override {
    events.push_back(enabled ? "reset enable" : "reset disable");
  }
  void ShowPortOpen(bool open) override {
    events.push_back(open ? "port shown open" : "port shown closed");
  }
  void StopPort() override { events.push_back("port stop"); }
  void RestartTftpServer() override { events.push_back("tftp restart"); }

 private:
  // Builds the line for both lock operations: "wan" with true gives "wan lock", with false "wan
  // unlock".
  static std::string Lock(const std::string& control, bool locked) {
    return control + (locked ? " lock" : " unlock");
  }
};
