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

#include "line/station_state.h"
#include "record/station_store.h"
#include "record/trouble.h"

namespace line {

class LineStore;

// The forwarder's trouble for the notice: `what` failed for the reason `error` (libpq's or the
// server's words), in a few words that fit the notice panel, and the whole of it for the log.
record::Trouble ForwardingTrouble(const std::string& what, const std::string& error);
// The trouble of a line's database whose tables are of an older version than the station's.
record::Trouble LineVersionTrouble(int version, int needed);
// The trouble of the units the line's database refused, kept at the station: none when none.
record::Trouble LineRefusalTrouble(int refused);
// The trouble of a station's state the line's database refused for what it holds (a text its
// encoding cannot hold, ...), with the server's reason.
record::Trouble StateRefusalTrouble(const std::string& error);

// Sends the station's units to the line's database on a thread of its own. The station's
// database stays the source of truth: a unit is marked there once the line's database has taken
// it, and units are sent by their id, so one sent twice (after a crash between the two) still
// arrives once. While the line's database is away the forwarder waits, longer each time up to
// `longest_wait`, and then sends its backlog oldest first. A unit the line's units table refuses
// for what it holds is set aside in the station's record with the server's reason, and the rest
// go on. It needs only INSERT on the line's units table. It connects as soon as it starts, and
// keeps its connection from round to round.
class Forwarder {
 public:
  using TroubleListener = std::function<void(const record::Trouble& trouble)>;

  Forwarder(std::string database, std::string conninfo, TroubleListener trouble,
            std::chrono::milliseconds first_wait = std::chrono::seconds(1),
            std::chrono::milliseconds longest_wait = std::chrono::seconds(60));
  // Drops what is in flight (those units stay unsent and go next time) and returns within
  // about a second.
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // A unit was written: look for work now rather than at the next round.
  void Poke();

  // The station's state changed (from any thread; returns at once). It goes to the line's
  // database within about a second, at most once a second, and again as a heartbeat every
  // kHeartbeat while nothing changes; while the server is away it waits, and the latest goes
  // once the server is back.
  void UpdateState(StationState state);
  static constexpr std::chrono::seconds kHeartbeat{10};
  static constexpr std::chrono::seconds kStateEvery{1};

  // How many units it has sent since it started.
  long Sent();

  // The most units, and about the most transcript bytes, sent in one transaction.
  static constexpr int kBatch = 200;
  static constexpr std::size_t kBatchBytes = 8 * 1024 * 1024;

 private:
  enum class Outcome { kDone, kStationFailed, kLineFailed };
  void Loop();
  // Connects when needed and sends what waits; false when either database was away.
  bool Round();
  Outcome SendWaiting(record::StationStore& station, std::string& error);
  // Sends the state when a change or the heartbeat is due; false when the server failed.
  bool SendStateIfDue(record::StationStore* station, std::string& error);
  bool StateNotTaken(bool fresh, const std::string& error);
  // Units went: the state tells the line again what still waits.
  void WaitingChanged();
  // When the loop next has work with nothing poked: the idle round, a change, the heartbeat.
  std::chrono::steady_clock::time_point NextDue(std::chrono::steady_clock::time_point idle) const;
  record::Trouble RefusalTrouble(record::StationStore& station);
  void Count(std::size_t sent);
  void Report(const record::Trouble& trouble);
  void Sleep(std::chrono::milliseconds duration);

  const std::string database_;
  const std::string conninfo_;
  const std::chrono::milliseconds first_wait_;
  const std::chrono::milliseconds longest_wait_;
  record::TroubleReporter trouble_;  // on the thread only
  std::mutex mutex_;
  std::condition_variable woken_;
  bool poked_ = false;
  std::atomic<bool> stopping_ = false;
  long sent_ = 0;
  std::optional<StationState> state_;  // the latest, once there is one
  bool state_changed_ = false;         // since it was last sent
  std::chrono::steady_clock::time_point state_sent_at_{};
  std::unique_ptr<LineStore> line_;        // on the thread only; kept from round to round
  record::StationStore::Waiting waiting_;  // on the thread only: as last read
  record::Trouble state_refused_;          // on the thread only: the state's, while refused
  std::thread thread_;
};

}  // namespace line
