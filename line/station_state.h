#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "run/unit_events.h"

namespace line {

// What a station is doing, as the line sees it: its port closed, or lost (the cable or the
// adapter gone while the port was open), waiting for a unit, a unit armed or running, the
// verdict of its last unit.
enum class Activity { kPortClosed, kLineLost, kWaiting, kArmed, kRunning, kPass, kFail };
// Its name in the line's database and on the line's page.
const char* ActivityName(Activity activity);
// The steps of the console script a unit goes through.
int ScriptSteps();

// A station's state as the line's database keeps it: one row per station, sent on each change
// and as a heartbeat.
struct StationState {
  std::string station = {};  // the station's name, without its port
  std::string tool_version = {};
  Activity activity = Activity::kPortClosed;
  int step = 0;          // the steps of the console script the unit has answered so far
  std::string mac = {};  // the unit in progress or just ended: as scanned, empty when not armed
  std::string sn = {};
  // While the unit runs: since when. A unit that ended has its verdict, and no clock.
  std::optional<std::chrono::steady_clock::time_point> unit_started = {};
  std::string failure = {};  // a failed unit's first message, as the error list showed it
  std::string day = {};  // the local day (YYYY-MM-DD) the tallies count
  int passed = 0;
  int failed = 0;
  std::string trouble = {};  // the record's notice, as the status bar shows it
  // What waits at the station to be forwarded, and the start (UTC) of the oldest such unit.
  int waiting = 0;
  std::string waiting_since = {};

  bool operator==(const StationState&) const = default;
};

// Follows the run's unit events into the station's state as the window shows it, tells
// `listener` of each change (on the run's thread; it must return at once), and passes every
// event on to `next`. The unit in progress is the one armed (or followed since the port opened);
// it runs from its first console bytes and its step moves with each reply written, never back.
// Its verdict, a FAIL with its first message, stays until the next unit is armed, the port
// closes or the line is lost; console text after the verdict starts no unit. The tallies are
// those counted since the tracker began, on the day they were counted.
class StationStateTracker : public run::UnitEvents {
 public:
  using Listener = std::function<void(const StationState& state)>;
  using Today = std::function<std::string()>;                   // the local day, YYYY-MM-DD
  using ToUtf8 = std::function<std::string(std::string_view)>;  // a code-page text as UTF-8

  // Without `to_utf8`, the scanned texts are taken as they come.
  StationStateTracker(StationState initial, run::UnitEvents& next, Listener listener,
                      Today today = {}, ToUtf8 to_utf8 = {});

  const StationState& state() const { return state_; }

  void Following(std::string_view port) override;
  void Armed(std::string_view mac, std::string_view sn) override;
  void Received(std::string_view bytes) override;
  void Replied(std::string_view reply) override;
  void WroteIdentity(std::string_view command, std::string_view mac, std::string_view sn) override;
  void Listed(std::string_view message) override;
  void Counted(run::Verdict verdict) override;
  void Ended(run::UnitEnd how, double elapsed_days) override;

 private:
  void StartUnit();
  void StepDone();
  void ClearUnit();
  bool UnitHasVerdict() const;
  void Changed(const StationState& before);

  StationState state_;
  std::string first_message_;  // of the unit in progress
  run::UnitEvents& next_;
  Listener listener_;
  Today today_;
  ToUtf8 to_utf8_;
};

}  // namespace line
