#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/unit_record.h"
#include "record/unit_source.h"

struct sqlite3;

namespace record {

// The station's production record: one SQLite database file in WAL mode, one transaction per
// unit, so a power cut loses at most the unit being written and never an earlier one. SQLite's
// own locking lets the tool write while the companion reads.
class RecordStore : public UnitSource {
 public:
  ~RecordStore() override;
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // Opens the database, creating it and its tables when missing (unless read-only: a missing
  // or damaged file is then an error). Returns null and says why on failure.
  static std::unique_ptr<RecordStore> Open(const std::string& path, bool read_only,
                                           std::string& error);

  // Writes one unit in a transaction of its own; false and why on failure.
  bool Insert(const UnitRecord& unit, std::string& error);

  // The units the filter takes, oldest first, without their transcripts.
  std::optional<std::vector<UnitRecord>> Units(const UnitFilter& filter,
                                               std::string& error) override;
  // One unit with its transcript; nothing when there is no such unit.
  std::optional<UnitRecord> Unit(const std::string& id, std::string& error) override;

  // For the forwarder: units not yet acknowledged by the central database, oldest first, with
  // their transcripts; and marking units acknowledged.
  std::optional<std::vector<UnitRecord>> Unforwarded(int limit, std::string& error);
  bool MarkForwarded(const std::vector<std::string>& ids, std::string& error);

 private:
  explicit RecordStore(sqlite3* database) : database_(database) {}
  bool Execute(const char* sql, std::string& error);

  sqlite3* database_;
};

// The transcript as stored: zlib-compressed when that makes it smaller. The first byte says
// which: 'z' compressed, 'r' raw.
std::string PackTranscript(const std::string& transcript);
std::string UnpackTranscript(const std::string& packed);

}  // namespace record
