#include "line/state_sender.h"

#include <QDateTime>
#include <algorithm>
#include <filesystem>

#include "line/line_schema.h"
#include "line/line_store.h"
#include "line/line_trouble.h"
#include "record/files.h"
#include "record/station_store.h"

namespace line {

namespace {

// The time now as the record writes its units' times, so that they compare as texts.
std::string NowUtc() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace

StateSender::StateSender(std::string database, std::string conninfo, TroubleListener trouble)
    : database_(std::move(database)),
      conninfo_(std::move(conninfo)),
      began_utc_(NowUtc()),
      trouble_(std::move(trouble)),
      thread_(&StateSender::Loop, this) {}

StateSender::~StateSender() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  woken_.notify_all();
  thread_.join();
}

void StateSender::Update(StationState state) {
  {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
    changed_ = true;
  }
  woken_.notify_all();
}

void StateSender::RecordChanged() {
  {
    std::lock_guard lock(mutex_);
    changed_ = state_.has_value();
  }
  woken_.notify_all();
}

// A change goes at most once a second after the last attempt, the heartbeat kHeartbeat after
// the last state that went; after a failure, the next attempt waits longer each time, up to the
// heartbeat.
std::optional<std::chrono::steady_clock::time_point> StateSender::Due() const {
  if (!state_) {
    return std::nullopt;
  }
  if (failing_) {
    return tried_at_ + retry_;
  }
  return changed_ ? tried_at_ + kEvery : sent_at_ + kHeartbeat;
}

void StateSender::Loop() {
  while (true) {
    StationState state;
    {
      std::unique_lock lock(mutex_);
      while (!stopping_) {
        const auto due = Due();
        if (due && std::chrono::steady_clock::now() >= *due) {
          break;
        }
        if (due) {
          woken_.wait_until(lock, *due);
        } else {
          woken_.wait(lock);
        }
      }
      if (stopping_) {
        break;
      }
      state = *state_;
      changed_ = false;
      tried_at_ = std::chrono::steady_clock::now();
    }
    const bool sent = Send(std::move(state));
    std::lock_guard lock(mutex_);
    failing_ = !sent;
    retry_ = sent ? kEvery : std::min(retry_ * 2, std::chrono::seconds(kHeartbeat));
    if (sent) {
      sent_at_ = tried_at_;
    }
  }
  line_.reset();
}

bool StateSender::Send(const StationState& run_state) {
  const bool fresh = !line_;
  std::string error;
  if (fresh) {
    record::Trouble trouble;
    line_ = LineStore::ConnectAsStation(conninfo_, &stopping_, trouble);
    if (!line_) {
      Report(trouble);
      return false;
    }
    const std::optional<StationRenames> renames = RenamesOfStation(*line_, error);
    if (!renames) {
      line_.reset();
      Report(StateNotSentTrouble(error));
      return false;
    }
    renames_ = *renames;
  }
  StationState state = run_state;
  state.station = Renamed(renames_, run_state.station);
  WithWhatTheRecordHolds(state);
  switch (line_->SendState(state, error)) {
    case LineStore::Delivery::kTaken:
      Report(RenamedTrouble(run_state.station, state.station));
      return true;
    case LineStore::Delivery::kRefused:
      // Refused for what it holds: sending it again would not help; the next change goes.
      Report(StateRefusalTrouble(error));
      return true;
    case LineStore::Delivery::kFailed:
    case LineStore::Delivery::kNotItsStation:  // a unit's answer only
      break;
  }
  if (RefusedForItsRole(error)) {
    // The owner may have renamed the station while the connection was open: then the state goes
    // again at once under the new name, and the line hears of no refusal.
    std::string untold;
    renames_ = RenamesOfStation(*line_, untold).value_or(renames_);
    if (Renamed(renames_, run_state.station) != state.station) {
      return Send(run_state);
    }
    // The line names the cause where the page and the reports read it (a line of an earlier
    // version cannot); the connection itself is sound.
    line_->Read(
        kStateRefusedSql, {state.station}, [](const LineStore::Row&) {}, untold);
    Report(StateNotSentTrouble(error));
    return false;
  }
  line_.reset();  // a connection that failed is made anew
  if (!fresh && !stopping_) {
    return Send(run_state);  // it may have gone while idle: one more try on a new one at once
  }
  Report(StateNotSentTrouble(error));
  return false;
}

// What waits at the station to be forwarded, and the day's tallies of the units kept before
// this sender began, as the station's record last told them (a record locked or away for a
// moment leaves them as they were).
void StateSender::WithWhatTheRecordHolds(StationState& state) {
  std::error_code ignored;
  record::StoreError opened;
  const auto station =
      std::filesystem::exists(record::PathOf(database_), ignored)
          ? record::StationStore::Open(database_, record::StationStore::Mode::kExisting, opened)
          : nullptr;
  std::string error;
  if (station) {
    station->WaitForLocks(kRecordLockWait);
    waiting_ = station->WaitingToForward(error).value_or(waiting_);
    if (const auto kept = station->TalliesOfDay(state.day, began_utc_, error)) {
      kept_before_ = {state.day, *kept};
    }
  }
  state.waiting = waiting_.count;
  state.waiting_since = waiting_.oldest_started_utc;
  if (kept_before_.day == state.day) {
    state.passed += kept_before_.tallies.passed;
    state.failed += kept_before_.tallies.failed;
  }
}

void StateSender::Report(const record::Trouble& trouble) {
  if (!stopping_) {
    trouble_.Report(trouble);  // a failure because of the close is no trouble
  }
}

}  // namespace line
