#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "run/run_host.h"

// Records every operation the engine asks for, in order, as one readable line each, and keeps
// the state the engine reads back (error list, entry fields). Blocks are recorded, not slept.
class FakeRunHost : public run::RunHost {
 public:
  std::vector<std::string> events;
  std::string error_list;
  std::string wan = "00:1A:2B:3C:4D:5E";
  std::string sn = "QRMX770261216000001";
  std::string console_log;
  std::vector<std::string> writes;

  void ShowStatus(run::StatusWord word) override {
    static const char* const kWords[] = {"WAITING", "PASS", "FAIL", "ERROR"};
    events.push_back(std::string("status ") + kWords[static_cast<int>(word)]);
  }
  std::string ErrorListText() const override { return error_list; }
  void AppendError(const std::string& message) override {
    error_list += message + "\r\n";
    events.push_back("error " + message);
  }
  std::string WanText() const override { return wan; }
  std::string SnText() const override { return sn; }
  void ReopenEntryFields() override {
    wan.clear();
    sn.clear();
    events.push_back("reopen entry");
  }
  void FocusWan() override { events.push_back("focus wan"); }
  void ShowElapsedTime(double days) override {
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
  void AppendConsoleLog(const std::string& text) override {
    console_log += text;
    events.push_back("log append");
  }
  void ReplaceConsoleLog(const std::string& text) override {
    console_log = text;
    events.push_back("log replace");
  }
  bool WritePort(const char* data, std::size_t length) override {
    writes.emplace_back(data, length);
    events.push_back("write " + writes.back());
    return true;
  }
  void Block(std::chrono::milliseconds duration) override {
    events.push_back("block " + std::to_string(duration.count()));
  }

  // Takes the events recorded so far, so a test can look at one chunk's effects.
  std::vector<std::string> TakeEvents() {
    std::vector<std::string> taken;
    taken.swap(events);
    return taken;
  }
};
