#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "record/trouble.h"

namespace record {

// Sends the station's units to the line's central database on a thread of its own. The
// station's database stays the source of truth: a unit is marked there once the central
// database has taken it, and units are sent by their id, so one sent twice (after a crash
// between the two) still arrives once. While the central database is away the forwarder waits,
// longer each time up to `longest_wait`, and then sends its backlog oldest first.
class Forwarder {
 public:
  using TroubleListener = std::function<void(const std::string& trouble)>;

  Forwarder(std::string database, std::string conninfo, TroubleListener trouble,
            std::chrono::milliseconds first_wait = std::chrono::seconds(1),
            std::chrono::milliseconds longest_wait = std::chrono::seconds(60));
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // A unit was written: look for work now rather than at the next round.
  void Poke();

  // How many units it has sent since it started.
  long Sent();

  // The most units sent in one transaction.
  static constexpr int kBatch = 200;

 private:
  void Loop();
  // Sends what is waiting; false when either database was away.
  bool SendWaiting();
  void Sleep(std::chrono::milliseconds duration);

  const std::string database_;
  const std::string conninfo_;
  const std::chrono::milliseconds first_wait_;
  const std::chrono::milliseconds longest_wait_;
  TroubleReporter trouble_;  // on the thread only
  std::mutex mutex_;
  std::condition_variable woken_;
  bool poked_ = false;
  bool stopping_ = false;
  long sent_ = 0;
  std::thread thread_;
};

}  // namespace record
