#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "line/owners_word.h"
#include "line/station_state.h"
#include "record/station_store.h"
#include "record/trouble.h"

namespace line {

class LineStore;

// Sends the station's state to the line's database on a thread and a connection of its own, on
// a schedule of its own: each change within about a second (at most one a second), and again
// every kHeartbeat while nothing changes, whatever becomes of the units. A state that does not
// go is tried again, at most once a second and at least with the heartbeat, and the latest
// goes. With the state goes what the station's record holds: how many units still wait to be
// forwarded and since when, and the day's tallies of the units it kept before this sender
// began (a restarted tool counts on from the record). A station the line's owner renamed sends
// its state under its new name, and says so in its notice.
class StateSender {
 public:
  using TroubleListener = std::function<void(const record::Trouble& trouble)>;

  static constexpr std::chrono::seconds kHeartbeat{10};
  static constexpr std::chrono::seconds kEvery{1};
  // A lock on the station's record (the writer's) is waited for this long at the most.
  static constexpr int kRecordLockWait = 500;

  StateSender(std::string database, std::string conninfo, TroubleListener trouble);
  // Drops what is in flight and returns within about a second.
  ~StateSender();
  StateSender(const StateSender&) = delete;
  StateSender& operator=(const StateSender&) = delete;

  // The station's state changed (from any thread; returns at once).
  void Update(StationState state);
  // The station's record changed (units went to the line): the state tells it again.
  void RecordChanged();

 private:
  void Loop();
  // When the next attempt is due, with the lock held; nothing while there is no state.
  std::optional<std::chrono::steady_clock::time_point> Due() const;
  // Sends the state, connecting when needed; false when it did not go.
  bool Send(const StationState& run_state);
  void WithWhatTheRecordHolds(StationState& state);
  void Report(const record::Trouble& trouble);

  const std::string database_;
  const std::string conninfo_;
  const std::string began_utc_;  // units of the record that ended before are counted from it
  std::mutex mutex_;
  std::condition_variable woken_;
  std::atomic<bool> stopping_ = false;
  std::optional<StationState> state_;  // the latest, once there is one
  bool changed_ = false;               // since it last went
  bool failing_ = false;               // the last attempt did not go
  std::chrono::steady_clock::time_point tried_at_{};
  std::chrono::steady_clock::time_point sent_at_{};
  std::chrono::seconds retry_{kEvery};
  // On the thread only: the connection, kept from one state to the next, and what the
  // station's record last told.
  record::TroubleReporter trouble_;
  std::unique_ptr<LineStore> line_;
  StationRenames renames_;  // as the line said when the connection was made
  record::StationStore::Waiting waiting_;
  struct KeptBefore {
    std::string day;
    record::StationStore::Tallies tallies;
  } kept_before_;
  std::thread thread_;
};

}  // namespace line
