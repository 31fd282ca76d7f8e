#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/read_only_open.h"
#include "record/unit_record.h"
#include "record/unit_source.h"

struct sqlite3;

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
class StationStore : public UnitSource {
 public:
  enum class Mode {
    kWrite,     // the tool's writer: creates the file and its table when missing, and brings an
                // older record up to date
    kExisting,  // the forwarder: reads and marks an existing record, creates nothing
    kRead,      // the companion: reads only, and never creates, changes or locks any file
                // beside the database (see ReadOnlyOpening)
  };

  ~StationStore() override;
  StationStore(const StationStore&) = delete;
  StationStore& operator=(const StationStore&) = delete;

  // Returns null and says why on failure.
  static std::unique_ptr<StationStore> Open(const std::string& path, Mode mode, StoreError& error);

  // Writes one unit in a transaction of its own; false and why on failure. A unit that is in
  // the record already (the same id, station and times: written before a crash, say) counts
  // as written.
  bool Insert(const UnitRecord& unit, StoreError& error);

  bool EachUnit(const UnitFilter& filter, const std::function<void(const UnitRecord&)>& row,
                std::string& error) override;
  std::optional<std::vector<DaySummary>> Summary(const UnitFilter& filter, bool by_station,
                                                 std::string& error) override;
  std::optional<std::vector<FailureCount>> Failures(const UnitFilter& filter,
                                                    std::string& error) override;
  std::optional<std::vector<TimeBucket>> Times(const UnitFilter& filter, int width,
                                               std::string& error) override;
  std::optional<std::vector<Duplicate>> Duplicates(std::string& error) override;
  std::optional<UnitRecord> Unit(const std::string& id, std::string& error) override;
  bool ReadOneSnapshot(std::string& error) override;
  bool SnapshotHeld() override;

  // For the forwarder: units not yet acknowledged by the central database, oldest first, with
  // their transcripts, at most `limit` and, beyond the first, at most about `bytes` of
  // transcript; and marking units acknowledged.
  std::optional<std::vector<UnitRecord>> Unforwarded(int limit, std::size_t bytes,
                                                     std::string& error);
  bool MarkForwarded(const std::vector<std::string>& ids, std::string& error);
  // A unit the line's database refused, with the server's reason: it stays in the record, is
  // sent no more, and is listed among the central refusals.
  bool SetAsideCentrally(const std::string& id, const std::string& reason, std::string& error);

  // The units the line's database refused, oldest first, each with its reason and when.
  struct CentralRefusal {
    UnitRecord unit;  // without its transcript
    std::string reason;
    std::string refused_utc;
  };
  std::optional<std::vector<CentralRefusal>> CentralRefusals(std::string& error);
  std::optional<int> CentralRefusalCount(std::string& error);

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
  // Runs `read`, inside the snapshot already read or in a read transaction of its own.
  bool InOneSnapshot(const std::function<bool()>& read, std::string& error);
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
