/*
 * Moves finished units from the callers' threads to the disk on one background thread. Write puts
 * a unit in queue_ under the mutex; Loop takes the whole queue into held_ and runs a round, which
 * opens the database, replays the journal, writes what is held and journals the remainder. Only
 * the queue, the stop mark and the two flags behind the waits are shared between threads; the
 * store, the journals and the counts belong to the writer's thread and need no lock. After each
 * round the state is turned into one trouble and reported.
 */
#include "record/record_writer.h"

#include "record/files.h"
#include "record/station_store.h"

namespace record {

namespace {

std::string FolderOf(const std::string& path) {
  return Utf8Of(PathOf(path).parent_path());
}

std::string Units(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " unit" : " units");
}

}  // namespace

// The worst first: units only in memory, units lost, units waiting in the journal or the
// database away, units set aside, a database moved aside.
Trouble MovedAsideTrouble(bool damaged, const std::string& database, const std::string& moved,
                          const std::string& why) {
  return {damaged ? "record: damaged file moved aside" : "record: foreign file moved aside",
          "The database " + database + " was " +
              (damaged ? "damaged" : "not a production record") + " (" + why +
              "); it was moved to " + moved + " and a new one started."};
}

// The order of the checks is the order of severity: the first one that applies gives the notice,
// and each adds its text to the detail. With one unit journaled and two set aside, the notice is
// "record: 1 unit waits in journal" and the detail tells of both.
Trouble WriterTrouble(const WriterState& state) {
  Trouble trouble;
  const auto add = [&](const std::string& notice, const std::string& detail) {
    if (trouble.notice.empty()) {
      trouble.notice = notice;
    }
    trouble.detail += (trouble.detail.empty() ? "" : "\n") + detail;
  };
  if (state.newer_database) {
    add("record: database of a newer tool",
        state.database_error + "\nIt is left as it is; units wait in the journal " +
            state.journal + " for that tool, or for this one once the database is another.");
  }
  if (state.in_memory > 0) {
    add("record: " + Units(state.in_memory) + " only in memory",
        state.database_error + "\n" + state.journal_error + "\n" + Units(state.in_memory) +
            " wait in memory, and are lost if the program ends before the database or the "
            "journal can be written.");
  }
  if (state.lost > 0) {
    add("record: " + Units(state.lost) + " lost",
        Units(state.lost) + " were lost: neither the database nor the journal could be written.");
  }
  if (state.journaled > 0) {
    add("record: " + Units(state.journaled) + (state.journaled == 1 ? " waits" : " wait") +
            " in journal",
        (state.database_error.empty() ? state.journal_error : state.database_error) + "\n" +
            Units(state.journaled) + " wait in the journal " + state.journal +
            " and go into the database once it can be written.");
  } else if (!state.database_error.empty()) {
    add("record: database away", state.database_error + "\nUnits wait in the journal " +
                                     state.journal + " until it can be written.");
  }
  if (state.set_aside > 0) {
    add("record: " + Units(state.set_aside) + " set aside",
        "The database refused " + Units(state.set_aside) + " (the last: " + state.last_refusal +
            "); they are kept in " + state.set_aside_journal + ".");
  }
  if (!state.moved_aside.notice.empty()) {
    add(state.moved_aside.notice, state.moved_aside.detail);
  }
  return trouble;
}

// The parameters are moved from, so the later initialisers read the members instead. thread_ is
// declared last in the class because Loop starts at once and uses the other members, which must
// all exist by then.
RecordWriter::RecordWriter(Places places, Listeners listeners, std::chrono::milliseconds retry)
    : places_(std::move(places)),
      listeners_(std::move(listeners)),
      retry_(retry),
      trouble_(listeners_.trouble),
      journal_(Utf8Of(PathOf(places_.journal_folder) / kJournalName)),
      set_aside_(Utf8Of(PathOf(places_.journal_folder) / kSetAsideName)),
      thread_(&RecordWriter::Loop, this) {}

RecordWriter::~RecordWriter() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the writer cannot test its wake condition, miss the change and
    // then sleep through the notification.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void RecordWriter::Write(UnitRecord unit) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(unit));
    // Cleared in the same lock as the push, so a wait begun right after Write cannot see a true
    // left from the round before.
    all_written_ = false;
    all_kept_ = false;
  }
  // The writer and the waiting callers share one condition variable, so waking just one thread
  // might wake the wrong one.
  changed_.notify_all();
}

bool RecordWriter::WaitUntilWritten(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The flag starts false, so even with nothing handed over this waits for the first round to end.
  return changed_.wait_for(lock, limit, [this] { return all_written_; });
}

bool RecordWriter::WaitUntilKept(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return all_kept_; });
}

void RecordWriter::Loop() {
  // Units left by an earlier run are counted first, and the first round comes before any waiting,
  // so they are tried at start without a new unit arriving.
  journaled_ = journal_.Count();
  bool closing = false;
  while (true) {
    Round(closing);
    std::deque<UnitRecord> handed;
    {
      std::unique_lock lock(mutex_);
      // The queue is looked at under the lock, so a unit handed over during the round keeps both
      // flags false.
      all_kept_ = queue_.empty() && held_.empty();
      all_written_ = all_kept_ && journaled_ == 0;
      changed_.notify_all();
      if (closing) {
        break;
      }
      const auto woken = [this] { return stopping_ || !queue_.empty(); };
      // Sleeping without a limit is right only when nothing is left to retry and the store is
      // open. Otherwise the round is repeated after retry_, five seconds by default, or sooner
      // when a unit arrives.
      if (all_written_ && store_) {
        changed_.wait(lock, woken);
      } else {
        changed_.wait_for(lock, retry_, woken);  // the database may be back by then
      }
      // Read in the same lock as the swap, so units queued before the stop are taken along. One
      // more round then runs with closing set, and the loop ends after it.
      closing = stopping_;
      handed.swap(queue_);
    }
    for (UnitRecord& unit : handed) {
      Hold(std::move(unit));
    }
  }
  SayWhatIsLeft();
}

// One try at the database: the journal's units first, then those in hand. What is still in
// hand after it goes to the journal.
void RecordWriter::Round(bool closing) {
  // When closing, the journal is not replayed, so a long one cannot hold up the exit. Units in
  // hand may go to the database only if the journal is empty: with three waiting there, a fourth
  // is appended behind them, which keeps the order.
  if (EnsureStore() && (closing || ReplayJournal()) && journaled_ == 0) {
    WriteHeld();
  }
  JournalHeld();
  trouble_.Report(CurrentTrouble());
}

bool RecordWriter::EnsureStore() {
  std::error_code ignored;
  // The overload with an error code does not throw, and a failure to look counts as the file being
  // gone.
  if (store_ && !std::filesystem::exists(PathOf(places_.database), ignored)) {
    store_.reset();  // deleted with its folder while open: what went in would go nowhere
    Log("the database " + places_.database + " is gone; a new one is started");
  }
  if (store_) {
    return true;
  }
  if (!MakeFolder(FolderOf(places_.database), database_error_)) {
    return false;
  }
  StoreError error;
  store_ = StationStore::Open(places_.database, StationStore::Mode::kWrite, error);
  // A newer tool's record is left as it is: units wait in the journal for that tool.
  const bool movable = error.fault == StoreFault::kDamaged || error.fault == StoreFault::kForeign;
  // The second open starts a new file at the same path, now that the old one has been moved.
  if (!store_ && movable && MoveDatabaseAside(error)) {
    store_ = StationStore::Open(places_.database, StationStore::Mode::kWrite, error);
  }
  newer_database_ = !store_ && error.fault == StoreFault::kNewer;
  database_error_ = store_ ? "" : "cannot open " + places_.database + ": " + error.message;
  return store_ != nullptr;
}

bool RecordWriter::MoveDatabaseAside(const StoreError& error) {
  const bool damaged = error.fault == StoreFault::kDamaged;
  std::string move_error;
  const std::string moved = MoveAside(places_.database, damaged ? "damaged" : "foreign", move_error);
  if (moved.empty()) {
    database_error_ = move_error;
    return false;
  }
  moved_aside_ = MovedAsideTrouble(damaged, places_.database, moved, error.message);
  Log(moved_aside_.detail);
  return true;
}

// Writes the unit into the database, or sets it aside when the database refuses it; false when
// it did neither (the database went away, or the unit could not be set aside).
bool RecordWriter::WriteOne(const UnitRecord& unit) {
  // The second attempt is for a database found damaged during the insert: the first moves it
  // aside, the next opens a new one and writes the same unit there. A refusal ends the matter at
  // once, since trying again would not change it.
  for (int attempt = 0; attempt < 2 && EnsureStore(); ++attempt) {
    StoreError error;
    if (store_->Insert(unit, error)) {
      if (listeners_.written) {
        listeners_.written();
      }
      return true;
    }
    if (error.fault == StoreFault::kRefused) {
      return SetAside(unit, error.message);
    }
    // The store is let go before the file is moved, as some platforms do not rename a file that is
    // open.
    store_.reset();  // opened anew next time: the file may have gone or come back
    if (error.fault == StoreFault::kAway || error.fault == StoreFault::kNewer) {
      database_error_ = "cannot write " + places_.database + ": " + error.message;
      return false;
    }
    MoveDatabaseAside(error);  // the unit goes into the new database at the next attempt
  }
  return false;
}

// A unit set aside counts as dealt with, so its caller goes on to the next. If it cannot be stored
// here either, false keeps it where it was, in hand or in the journal, to be tried again. The
// count covers this run only.
bool RecordWriter::SetAside(const UnitRecord& unit, const std::string& reason) {
  if (!MakeJournalFolder() || !set_aside_.Append(unit, reason, journal_error_)) {
    return false;
  }
  ++set_aside_count_;
  last_refusal_ = reason;
  Log("the database refused unit " + unit.id + " (SN " + unit.sn + "): " + reason +
      "; it is set aside in " + set_aside_.path());
  return true;
}

// Writes the journal's units into the database, in order; true once the journal is empty.
bool RecordWriter::ReplayJournal() {
  // The file is checked as well as the count, because a journal with no countable unit may still
  // exist and has to be cleared away.
  if (journaled_ == 0 && !journal_.Exists()) {
    return true;
  }
  std::size_t replayed = 0;
  std::size_t unreadable = 0;
  bool stopped = false;
  std::string error;
  const bool read = journal_.Read(
      [&](UnitJournal::Entry entry) {
        // stopping_ is atomic so that it can be read here without the mutex; a shutdown then ends
        // the replay between two units.
        stopped = stopping_ || !WriteOne(entry.unit);
        replayed += stopped ? 0 : 1;
        return !stopped;
      },
      unreadable, error);
  if (!read) {
    journal_error_ = error;
    return false;
  }
  if (stopped) {
    // The journal is not shortened: if the third of five units fails, the file still holds all
    // five and journaled_ stays 5.
    return false;  // the rest stays, and is tried again; units written meanwhile count once
  }
  if (unreadable > 0) {
    // The units that could be read are in the database by now; the file is kept rather than
    // removed for the sake of the lines that could not.
    const std::string moved = MoveAside(journal_.path(), "unreadable", error);
    Log(std::to_string(unreadable) + " lines of the journal could not be read; it was kept as " +
        (moved.empty() ? journal_.path() + " (" + error + ")" : moved));
  } else if (!journal_.Remove(error)) {
    journal_error_ = error;
    return false;
  }
  if (replayed > 0) {
    Log(Units(replayed) + " went from the journal into the database");
  }
  // Only now, with the file dealt with, may the count drop, since Round takes zero as leave to
  // write the units in hand.
  journaled_ = 0;
  return true;
}

void RecordWriter::WriteHeld() {
  // A unit is removed only after it has been written or set aside, and the first failure ends the
  // loop, so later units do not overtake it.
  while (!held_.empty() && WriteOne(held_.front())) {
    held_bytes_ -= held_.front().transcript.size();
    held_.pop_front();
  }
}

void RecordWriter::JournalHeld() {
  // The folder is made again before each append, in case it was deleted meanwhile. A unit leaves
  // memory only once it has been appended; on failure it and those behind it stay in held_ for the
  // next round.
  while (!held_.empty() && MakeJournalFolder() && journal_.Append(held_.front(), "", journal_error_)) {
    journal_error_.clear();
    ++journaled_;
    held_bytes_ -= held_.front().transcript.size();
    held_.pop_front();
  }
}

void RecordWriter::Hold(UnitRecord unit) {
  held_bytes_ += unit.transcript.size();
  held_.push_back(std::move(unit));
  // Only transcript bytes count towards the limit, and the oldest go first: with 40 MiB held,
  // another 30 makes 70, over the 64 allowed, so the 40 are dropped. The newest is kept even when
  // it exceeds the limit alone.
  while (held_bytes_ > kHeldBytes && held_.size() > 1) {
    ++lost_;
    Log("unit " + held_.front().id + " (SN " + held_.front().sn +
        ") was lost: neither the database nor the journal could be written");
    held_bytes_ -= held_.front().transcript.size();
    held_.pop_front();
  }
}

bool RecordWriter::MakeJournalFolder() {
  return MakeFolder(places_.journal_folder, journal_error_);
}

void RecordWriter::Log(const std::string& line) {
  if (listeners_.log) {
    listeners_.log(line);
  }
}

Trouble RecordWriter::CurrentTrouble() const {
  return WriterTrouble({.newer_database = newer_database_,
                        .in_memory = held_.size(),
                        .lost = lost_,
                        .journaled = journaled_,
                        .set_aside = set_aside_count_,
                        .database_error = database_error_,
                        .journal_error = journal_error_,
                        .last_refusal = last_refusal_,
                        .journal = journal_.path(),
                        .set_aside_journal = set_aside_.path(),
                        .moved_aside = moved_aside_});
}

// Called after the last round, so whatever is still in held_ ends with the program; the log is
// where its number is told.
void RecordWriter::SayWhatIsLeft() {
  if (journaled_ > 0) {
    Log("closing: " + Units(journaled_) + " wait in the journal " + journal_.path() +
        "; they go into the database " + places_.database + " at the next start");
  }
  if (!held_.empty()) {
    Log("closing: " + Units(held_.size()) + " could not be kept: " + database_error_ + "; " +
        journal_error_);
  }
}

}  // namespace record
