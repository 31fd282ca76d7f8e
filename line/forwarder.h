#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "line/owners_word.h"
#include "line/state_sender.h"
#include "line/station_state.h"
#include "record/station_store.h"
#include "record/trouble.h"

namespace line {

class LineStore;

// Sends the station's units to the line's database on a thread of its own, and its state with
// a StateSender, each on its own connection and schedule: what becomes of the units never holds
// up the state, nor the state the units. The station's database stays the source of truth: a
// unit is marked there once the line's database has taken it, and units are sent by their id,
// so one sent twice (after a crash between the two) still arrives once. While the line's
// database does not take them the forwarder waits, longer each time up to `longest_wait`, and
// then sends its backlog oldest first. A unit the line's units table refuses for what it holds,
// or as another station's (recorded under a name this role does not stand for), is set aside in
// the station's record with the reason, and the rest go on. It needs
// only INSERT on the line's units table. It connects as soon as it starts, and keeps its
// connection from round to round. Each round it takes the line's owner's word on the station
// first: it sends its units under the name the owner renamed it to, and lets in or dismisses
// what it set aside when the owner says so.
class Forwarder {
 public:
  // The trouble of both the units and the state, each cause once.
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

  // The station's state changed (from any thread; returns at once): see StateSender.
  void UpdateState(StationState state);

  // How many units it has sent since it started.
  long Sent();

  // The most units, and about the most transcript bytes, sent in one transaction.
  static constexpr int kBatch = 200;
  static constexpr std::size_t kBatchBytes = 8 * 1024 * 1024;

 private:
  // kNoStation: the line's owner has mapped this role to no station (the units wait).
  enum class Outcome { kDone, kStationFailed, kLineFailed, kNoStation };
  enum Side { kUnits, kState, kSides };
  void Loop();
  // Connects when needed and sends what waits; false when either database was away.
  bool Round();
  Outcome SendWaiting(record::StationStore& station, std::string& error);
  Outcome TakeOwnersWord(record::StationStore& station, std::string& error);
  std::vector<record::UnitRecord> AsNamedNow(std::vector<record::UnitRecord> units) const;
  Outcome SendOneByOne(record::StationStore& station, const std::vector<record::UnitRecord>& units,
                       std::string& error);
  record::Trouble RefusalTrouble(record::StationStore& station);
  void Count(std::size_t sent);
  // Tells the listener of both sides' trouble, from either side's thread.
  void Report(Side side, const record::Trouble& trouble);
  void Sleep(std::chrono::milliseconds duration);

  const std::string database_;
  const std::string conninfo_;
  const std::chrono::milliseconds first_wait_;
  const std::chrono::milliseconds longest_wait_;
  std::mutex report_mutex_;
  std::array<record::Trouble, kSides> troubles_;  // guarded by report_mutex_
  record::TroubleReporter trouble_;               // guarded by report_mutex_
  std::mutex mutex_;
  std::condition_variable woken_;
  bool poked_ = false;
  std::atomic<bool> stopping_ = false;
  long sent_ = 0;
  std::unique_ptr<LineStore> line_;  // on the thread only; kept from round to round
  std::string role_;                 // the role that stands for no station, on kNoStation
  StationRenames renames_;           // on the thread only: as the line last said
  bool clock_ahead_ = false;  // the last unit the line refused or took was refused for the clock
  std::thread thread_;
  StateSender state_;
};

}  // namespace line
