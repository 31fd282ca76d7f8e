#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/read_only_open.h"
#include "record/unit_record.h"

struct sqlite3;
struct sqlite3_stmt;

namespace record {

// Why the station's database did not do what was asked.
enum class StoreFault {
  kAway,     // cannot be opened or written now: a missing folder, no rights, a lock, a full disk
  kRefused,  // refuses this unit for itself: its id is another unit's, it is too big, ...
  kDamaged,  // the file is damaged, or is no database at all
  kForeign,  // a database, but not a production record
  kNewer,    // a production record of a newer version than this tool's: left as it is
};

struct StoreError {
  StoreFault fault = StoreFault::kAway;
  std::string message;
};

// The station's production record: one SQLite database file in WAL mode, one transaction per
// unit, so a power cut loses at most the unit being written and never an earlier one. SQLite's
// own locking lets the tool write while the companion reads.
class StationStore {
 public:
  enum class Mode {
    kWrite,     // the tool's writer: creates the file and its table when missing, and brings an
                // older record up to date
    kExisting,  // the forwarder: reads and marks an existing record, creates nothing
    kRead,      // the companion: reads only, and never creates, changes or locks any file
                // beside the database (see ReadOnlyOpening)
  };

  ~StationStore();
  StationStore(const StationStore&) = delete;
  StationStore& operator=(const StationStore&) = delete;

  // Returns null and says why on failure.
  static std::unique_ptr<StationStore> Open(const std::string& path, Mode mode, StoreError& error);

  // Writes one unit in a transaction of its own; false and why on failure. A unit that is in
  // the record already (the same id, station and times: written before a crash, say) counts
  // as written.
  bool Insert(const UnitRecord& unit, StoreError& error);

  // For the companion's reports: a row of an answer, its cells by their place.
  class Row {
   public:
    std::string Text(int index) const;
    std::int64_t Integer(int index) const;
    double Real(int index) const;
    bool IsNull(int index) const;
    // The unit of the row's first `columns` cells, in the units table's order.
    UnitRecord Unit(std::size_t columns) const;

   private:
    friend class StationStore;
    explicit Row(sqlite3_stmt* statement) : statement_(statement) {}
    sqlite3_stmt* statement_;
  };
  // Runs a query, its numbered parameters (?1, ?2, ...) taking the texts given, and hands each
  // row to `each` until it returns false. False and why on failure.
  bool Read(const std::string& sql, const std::vector<std::string>& parameters,
            const std::function<bool(const Row&)>& each, std::string& error);
  // Runs statements that answer nothing (BEGIN, ...).
  bool Run(const std::string& sql, std::string& error);
  bool InTransaction() const;
  // When reading only: whether the file read as immutable is as it was when it was opened (see
  // ReadOnlyOpening); always when it was read otherwise.
  bool SnapshotHeld();
  // Whether the record keeps the units the line's database refused (an older one does not).
  bool KeepsLineRefusals() const;

  // For the forwarder: units not yet acknowledged by the line's database, oldest first, with
  // their transcripts, at most `limit` and, beyond the first, at most about `bytes` of
  // transcript; and marking units acknowledged.
  std::optional<std::vector<UnitRecord>> Unforwarded(int limit, std::size_t bytes,
                                                     std::string& error);
  bool MarkForwarded(const std::vector<std::string>& ids, std::string& error);
  // A unit the line's database refused, with the server's reason: it stays in the record, is
  // sent no more, and is listed among the line's refusals.
  bool SetAsideRefusedByLine(const std::string& id, const std::string& reason, std::string& error);

  // How many units wait to be forwarded, and the start (UTC) of the oldest, empty with none.
  struct Waiting {
    int count = 0;
    std::string oldest_started_utc;
  };
  std::optional<Waiting> WaitingToForward(std::string& error);

  // The day's PASS and FAIL units (their local start on `day`, YYYY-MM-DD) that ended before
  // `ended_before_utc` (as the units' times are written).
  struct Tallies {
    int passed = 0;
    int failed = 0;
  };
  std::optional<Tallies> TalliesOfDay(const std::string& day, const std::string& ended_before_utc,
                                      std::string& error);

  // How many units the line's database refused that are still set aside.
  std::optional<int> LineRefusalCount(std::string& error);
  // Whether the record keeps what became of each unit the line refused (an older one does not).
  bool KeepsSettledRefusals() const;

  // Settles units the line refused that are still set aside (those of `ids`, or all of them
  // when it is empty): let in, each goes to the line once more, under `station`'s name with its
  // own port (the name it was recorded under is kept beside its refusal); or dismissed, each
  // stays in the record and is sent no more. The line refuses a unit let in again as before, and
  // it is set aside anew. How many were settled; the ids asked for that are not set aside are
  // left as they are (`unknown`).
  enum class Settling { kLetIn, kDismiss };
  std::optional<int> SettleRefusals(Settling how, const std::string& station,
                                    const std::vector<std::string>& ids,
                                    std::vector<std::string>& unknown, std::string& error);

  // How long a lock held by another connection is waited for before the database counts as away.
  void WaitForLocks(int milliseconds);
  // The largest text or transcript this connection takes; SQLite's own limit by default.
  void LimitLength(int bytes);

 private:
  explicit StationStore(sqlite3* database) : database_(database) {}
  static std::unique_ptr<StationStore> OpenFile(const std::string& name, int flags, const char* vfs,
                                               Mode mode, StoreError& error);
  bool Execute(const char* sql, StoreError& error);
  bool Execute(const char* sql, std::string& error);
  bool CheckSchema(Mode mode, StoreError& error);
  bool Migrate(StoreError& error);
  bool Change(const std::string& sql, const std::vector<std::string>& values, std::string& error);
  bool IsSameUnit(const UnitRecord& unit);

  sqlite3* database_;
  int version_ = 0;          // the record's version (see station_schema.h)
  std::string path_;         // when reading only: the database's own path
  ReadOnlyOpening reading_;  // when reading only: how it was opened
};


}  // namespace record
