#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "record/trouble.h"
#include "record/unit_record.h"

namespace record {

class RecordStore;

// Writes finished units into the station's database on a thread of its own, so no disk work
// ever runs on the UI thread. When the database cannot be opened or written (a read-only
// folder, a full disk, a lock held too long) the units wait in memory, up to a limit, and the
// writer tries again every `retry` and with each new unit; the tool runs on as without a record.
class RecordWriter {
 public:
  // Told on the writer's thread whenever the trouble changes: its description, or empty once
  // units are written again.
  using TroubleListener = std::function<void(const std::string& trouble)>;
  // Told on the writer's thread after each unit written.
  using WrittenListener = std::function<void()>;

  RecordWriter(std::string path, TroubleListener trouble,
               std::chrono::milliseconds retry = std::chrono::seconds(5),
               WrittenListener written = {});
  // Writes what is waiting, giving up after a short while when the database is away.
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Queues the unit and returns at once.
  void Write(UnitRecord unit);

  // Waits until nothing is queued or the time is up; true when nothing is.
  bool WaitUntilWritten(std::chrono::milliseconds limit);

  // The most units kept in memory while the database is away; older ones are dropped first.
  static constexpr std::size_t kBacklogLimit = 10000;

 private:
  void Loop();
  bool WriteWaiting(std::unique_ptr<RecordStore>& store);

  const std::string path_;
  const WrittenListener written_listener_;
  const std::chrono::milliseconds retry_;
  TroubleReporter trouble_;  // on the thread only
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<UnitRecord> waiting_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace record
