#pragma once

#include <memory>
#include <string>
#include <vector>

#include "record/unit_record.h"
#include "record/unit_source.h"

struct pg_conn;

namespace record {

// The line's central database on PostgreSQL: every station's units in one table of the same
// shape as a station's, so the companion's reports run over the whole line. Units arrive by
// their id, once: sending a unit again changes nothing.
class CentralStore : public UnitSource {
 public:
  ~CentralStore() override;
  CentralStore(const CentralStore&) = delete;
  CentralStore& operator=(const CentralStore&) = delete;

  // Connects with a libpq connection string and makes the table when missing (unless only
  // reading). Returns null and says why on failure.
  static std::unique_ptr<CentralStore> Connect(const std::string& conninfo, bool read_only,
                                               std::string& error);

  // Sends the units in one transaction; units already there are left as they are.
  bool Send(const std::vector<UnitRecord>& units, std::string& error);

  std::optional<std::vector<UnitRecord>> Units(const UnitFilter& filter,
                                               std::string& error) override;
  std::optional<UnitRecord> Unit(const std::string& id, std::string& error) override;

 private:
  explicit CentralStore(pg_conn* connection) : connection_(connection) {}

  pg_conn* connection_;
};

}  // namespace record
