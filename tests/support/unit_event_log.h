/*
 * Turns the callbacks of a unit's run into text lines in one shared list, so a test can compare a
 * sequence of events with expected strings. Events that carry text go through Add, while verdicts
 * and endings build their lines themselves.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/unit_events.h"

// Records what the run tells of its units, one readable line each, in order.
class UnitEventLog : public run::UnitEvents {
 public:
  std::vector<std::string> lines;

  void Following(std::string_view port) override { Add("following ", port); }
  void Armed(std::string_view mac, std::string_view sn) override {
    Add("armed ", std::string(mac) + " " + std::string(sn));
  }
  void Received(std::string_view bytes) override { Add("received ", bytes); }
  void Replied(std::string_view reply) override { Add("replied ", reply); }
  void WroteIdentity(std::string_view command, std::string_view mac,
                     std::string_view sn) override {
    Add("identity ", std::string(mac) + " " + std::string(sn) + " " + std::string(command));
  }
  void Listed(std::string_view message) override { Add("listed ", message); }
  void Counted(run::Verdict verdict) override {
    lines.push_back(verdict == run::Verdict::Pass ? "counted PASS" : "counted FAIL");
  }
  void Ended(run::UnitEnd how, double elapsed_days) override {
    // Indexed by the numeric value of run::UnitEnd, so the order must match that enum, and a new
    // end without a text here would read past the array.
    static const char* const kHow[] = {"verdict", "port closed", "line lost", "window closed",
                                       "new unit"};
    // Adding a half before the cast rounds to the nearest second: 0.00035 days is 30.24 s, which
    // gives "30s".
    lines.push_back(std::string("ended by ") + kHow[static_cast<int>(how)] + " after " +
                    std::to_string(static_cast<long long>(elapsed_days * 86400.0 + 0.5)) + "s");
  }

  // Takes the lines so far, so a test can look at one action's.
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(lines);
    return taken;
  }

 private:
  void Add(const char* what, std::string_view text) { lines.push_back(what + std::string(text)); }
};
