/*
 * Turns the events of a unit's run into the state a station shows on the line. A handler copies
 * the state, alters it and hands the copy to Changed, which tells the listener only when the two
 * differ; the event then goes on unaltered to the next receiver, so the listener hears first. No
 * lock guards the state, so the events must come one at a time.
 */
#include "line/station_state.h"

#include <QDate>
#include <algorithm>

#include "run/console_script.h"

namespace line {

namespace {

std::string LocalDay() {
  return QDate::currentDate().toString(Qt::ISODate).toStdString();
}

}  // namespace

const char* ActivityName(Activity activity) {
  switch (activity) {
    case Activity::kPortClosed:
      return "port closed";
    case Activity::kLineLost:
      return "line lost";
    case Activity::kWaiting:
      return "waiting";
    case Activity::kArmed:
      return "armed";
    case Activity::kRunning:
      return "running";
    case Activity::kPass:
      return "PASS";
    case Activity::kFail:
      return "FAIL";
  }
  // Reached only by a value that is none of the enumerators.
  return "waiting";
}

int ScriptSteps() {
  return static_cast<int>(run::kScript.size());
}

StationStateTracker::StationStateTracker(StationState initial, run::UnitEvents& next,
                                         Listener listener, Today today, ToUtf8 to_utf8)
    : state_(std::move(initial)),
      next_(next),
      listener_(std::move(listener)),
      today_(today ? std::move(today) : LocalDay),
      to_utf8_(to_utf8 ? std::move(to_utf8)
                       : [](std::string_view text) { return std::string(text); }) {
  // Replaces the day in `initial` but keeps its tallies, which thus count as today's. The listener
  // is not told of this first state.
  state_.day = today_();
}

void StationStateTracker::Following(std::string_view port) {
  const StationState before = state_;
  ClearUnit();
  state_.activity = Activity::kWaiting;
  Changed(before);
  next_.Following(port);
}

void StationStateTracker::Armed(std::string_view mac, std::string_view sn) {
  const StationState before = state_;
  ClearUnit();
  state_.activity = Activity::kArmed;
  // Set after ClearUnit, which empties both texts. Only the state holds the converted texts;
  // `next_` gets the scanned bytes.
  state_.mac = to_utf8_(mac);
  state_.sn = to_utf8_(sn);
  Changed(before);
  next_.Armed(mac, sn);
}

// The unit's first console bytes start it; bytes after its verdict (the new firmware booting)
// start nothing: the next unit is armed, or followed when the port opens again.
void StationStateTracker::Received(std::string_view bytes) {
  if (state_.activity == Activity::kArmed || state_.activity == Activity::kWaiting) {
    const StationState before = state_;
    StartUnit();
    Changed(before);
  }
  next_.Received(bytes);
}

void StationStateTracker::Replied(std::string_view reply) {
  StepDone();
  next_.Replied(reply);
}

void StationStateTracker::WroteIdentity(std::string_view command, std::string_view mac,
                                        std::string_view sn) {
  StepDone();
  next_.WroteIdentity(command, mac, sn);
}

void StationStateTracker::Listed(std::string_view message) {
  // Later messages leave the first in place; an empty one does not count as the first.
  if (first_message_.empty()) {
    first_message_ = to_utf8_(message);
  }
  // The FAIL may be counted before its message is listed: the failure, still empty then, is filled
  // in here.
  if (state_.activity == Activity::kFail && state_.failure.empty()) {
    const StationState before = state_;
    state_.failure = first_message_;
    Changed(before);
  }
  next_.Listed(message);
}

void StationStateTracker::Counted(run::Verdict verdict) {
  const StationState before = state_;
  const std::string day = today_();
  // The day turns only when a unit is counted: after 12 passed and 3 failed yesterday, the first
  // pass today gives 1 and 0.
  if (day != state_.day) {
    state_.day = day;
    state_.passed = 0;
    state_.failed = 0;
  }
  if (verdict == run::Verdict::Pass) {
    ++state_.passed;
  } else {
    ++state_.failed;
  }
  // A unit that failed stays failed, as the window shows it.
  if (state_.activity != Activity::kFail) {
    state_.activity = verdict == run::Verdict::Pass ? Activity::kPass : Activity::kFail;
    state_.failure = verdict == run::Verdict::Fail ? first_message_ : std::string();
  }
  Changed(before);
  next_.Counted(verdict);
}

void StationStateTracker::Ended(run::UnitEnd how, double elapsed_days) {
  const StationState before = state_;
  if (how == run::UnitEnd::PortClosed || how == run::UnitEnd::WindowClosed) {
    ClearUnit();
    state_.activity = Activity::kPortClosed;
  } else if (how == run::UnitEnd::LineLost) {
    ClearUnit();
    state_.activity = Activity::kLineLost;
  } else if (UnitHasVerdict()) {
    // MAC, SN and step stay too, until ClearUnit runs for the next unit or a closed port.
    state_.unit_started.reset();  // the verdict stays shown; the unit's clock stops
  } else if (state_.activity == Activity::kRunning || state_.activity == Activity::kArmed) {
    // Ended without a verdict: the unit is forgotten, and the next console bytes start a new one.
    ClearUnit();
    state_.activity = Activity::kWaiting;
  }
  Changed(before);
  next_.Ended(how, elapsed_days);
}

// Leaves the MAC, the SN and any message already listed, so they belong to the unit now starting.
void StationStateTracker::StartUnit() {
  state_.activity = Activity::kRunning;
  state_.unit_started = std::chrono::steady_clock::now();
  state_.step = 0;
}

// Each reply (and the identity command) written is one more step of the script done; a FAIL
// counted on the way stays shown while the unit goes on.
void StationStateTracker::StepDone() {
  const StationState before = state_;
  if (state_.activity == Activity::kArmed || state_.activity == Activity::kWaiting) {
    StartUnit();  // a prompt answered before any byte was seen as new
  }
  // Stops at the script's length: with 5 steps, a sixth reply leaves 5, and Changed then tells
  // nothing.
  state_.step = std::min(state_.step + 1, ScriptSteps());
  Changed(before);
}

bool StationStateTracker::UnitHasVerdict() const {
  return state_.activity == Activity::kPass || state_.activity == Activity::kFail;
}

// Leaves the activity to the caller, and the day and its tallies untouched.
void StationStateTracker::ClearUnit() {
  state_.step = 0;
  state_.mac.clear();
  state_.sn.clear();
  state_.unit_started.reset();
  state_.failure.clear();
  first_message_.clear();
}

void StationStateTracker::Changed(const StationState& before) {
  // Compares every field of the state, the unit's start time included; `first_message_` is outside
  // it, so a message alone tells nothing until it becomes the failure.
  if (!(state_ == before) && listener_) {
    listener_(state_);
  }
}

}  // namespace line
