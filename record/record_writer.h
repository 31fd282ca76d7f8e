#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "record/trouble.h"
#include "record/unit_journal.h"
#include "record/unit_record.h"

namespace record {

class StationStore;
struct StoreError;

// What the writer has on its hands, for its trouble.
struct WriterState {
  bool newer_database = false;  // a newer tool's record: left as it is
  std::size_t in_memory = 0;  // units in neither the database nor the journal
  std::size_t lost = 0;
  std::size_t journaled = 0;
  std::size_t set_aside = 0;
  std::string database_error = {};
  std::string journal_error = {};
  std::string last_refusal = {};
  std::string journal = {};  // the journals' paths
  std::string set_aside_journal = {};
  Trouble moved_aside = {};  // a database moved aside, if one was
};
// The writer's trouble in a few words for the notice, the worst first, and all of it for the
// tool tip and the log.
Trouble WriterTrouble(const WriterState& state);
// A database that was damaged (or another program's) moved aside to `moved` for `why`.
Trouble MovedAsideTrouble(bool damaged, const std::string& database, const std::string& moved,
                          const std::string& why);

// Writes finished units into the station's database on a thread of its own, so no disk work
// ever runs on the UI thread, and loses none that ended:
//  - when the database cannot be opened or written (a missing folder, a read-only one, a full
//    disk, a lock held too long), units go, in order, to a journal in a second folder and are
//    written from there, once each, when the database can be written again, on this run or the
//    next; the folder of the database is made again at every try;
//  - a unit the database refuses for itself is set aside with the reason, and the rest go on;
//  - a database that is damaged, or is not a production record, is moved aside under a dated
//    name and a new one started; a record of a newer version is left as it is, and units wait
//    in the journal;
//  - at the end, what is still unwritten goes to the journal, and the log says how many units
//    wait there.
// Only when neither the database nor the journal can be written do units wait in memory, up to
// kHeldBytes of transcripts; past that the oldest are lost, and the notice says so.
class RecordWriter {
 public:
  struct Places {
    std::string database;        // the station's SQLite file
    std::string journal_folder;  // where units wait, and refused ones are set aside
  };
  // Told on the writer's thread.
  struct Listeners {
    std::function<void(const Trouble&)> trouble;  // whenever the trouble changes
    std::function<void(const std::string&)> log;  // a line for the record's log
    std::function<void()> written;                // after each unit written into the database
  };

  RecordWriter(Places places, Listeners listeners,
               std::chrono::milliseconds retry = std::chrono::seconds(5));
  // Writes what is still in hand, to the database or else to the journal, and returns.
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Queues the unit and returns at once.
  void Write(UnitRecord unit);

  // Waits until every unit handed over is in the database (none in hand or in the journal), or
  // the time is up; true when they are.
  bool WaitUntilWritten(std::chrono::milliseconds limit);
  // Waits until every unit handed over is on the disk, in the database or the journal.
  bool WaitUntilKept(std::chrono::milliseconds limit);

  static constexpr std::size_t kHeldBytes = 64 * 1024 * 1024;
  static constexpr char kJournalName[] = "units.journal";
  static constexpr char kSetAsideName[] = "set-aside.journal";

 private:
  void Loop();
  void Round(bool closing);
  bool EnsureStore();
  bool MoveDatabaseAside(const StoreError& error);
  bool WriteOne(const UnitRecord& unit);
  bool SetAside(const UnitRecord& unit, const std::string& reason);
  bool ReplayJournal();
  void WriteHeld();
  void JournalHeld();
  void Hold(UnitRecord unit);
  bool MakeJournalFolder();
  void Log(const std::string& line);
  Trouble CurrentTrouble() const;
  void SayWhatIsLeft();

  const Places places_;
  const Listeners listeners_;
  const std::chrono::milliseconds retry_;
  TroubleReporter trouble_;

  // On the writer's thread only.
  std::unique_ptr<StationStore> store_;
  UnitJournal journal_;
  UnitJournal set_aside_;
  std::deque<UnitRecord> held_;  // taken from the queue, in neither the database nor the journal
  std::size_t held_bytes_ = 0;
  std::size_t journaled_ = 0;
  std::size_t set_aside_count_ = 0;
  std::size_t lost_ = 0;
  std::string database_error_;
  bool newer_database_ = false;
  std::string journal_error_;
  std::string last_refusal_;
  Trouble moved_aside_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<UnitRecord> queue_;
  std::atomic<bool> stopping_ = false;
  bool all_written_ = false;
  bool all_kept_ = false;
  std::thread thread_;
};

}  // namespace record
