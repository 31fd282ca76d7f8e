#include "record/station_schema.h"

#include "record/unit_columns.h"

namespace record {

namespace {

// The first version's columns: the units table's own, without the bookkeeping that followed.
std::string FirstTable() {
  std::string columns = ColumnDefinitions({"TEXT", "BLOB", "INTEGER"});
  columns.erase(columns.size() - 2);  // the last column's ",\n"
  return "CREATE TABLE units (\n" + columns + "\n);";
}

std::vector<std::string> ColumnNamesOf(int version) {
  std::vector<std::string> names;
  for (const UnitColumn& column : kUnitColumns) {
    names.emplace_back(column.name);
  }
  if (version >= kStationVersionForwarded) {
    names.emplace_back("forwarded");
  }
  return names;
}

}  // namespace

const std::vector<std::string>& StationMigrations() {
  static const std::vector<std::string> migrations = {
      // 1: the units, found by their start, local day, MAC and SN
      FirstTable() + R"sql(
CREATE INDEX IF NOT EXISTS units_by_start ON units (started_utc);
CREATE INDEX IF NOT EXISTS units_by_local_day ON units (substr(started_local, 1, 10));
CREATE INDEX IF NOT EXISTS units_by_mac ON units (mac);
CREATE INDEX IF NOT EXISTS units_by_sn ON units (sn);
)sql",
      // 2: whether each unit went to the line's database (and the indexes a record of the first
      // version, made before some of them, may lack)
      R"sql(
ALTER TABLE units ADD COLUMN forwarded INTEGER NOT NULL DEFAULT 0;
CREATE INDEX IF NOT EXISTS units_by_start ON units (started_utc);
CREATE INDEX IF NOT EXISTS units_by_local_day ON units (substr(started_local, 1, 10));
CREATE INDEX IF NOT EXISTS units_by_mac ON units (mac);
CREATE INDEX IF NOT EXISTS units_by_sn ON units (sn);
CREATE INDEX IF NOT EXISTS units_not_forwarded ON units (forwarded) WHERE forwarded = 0;
)sql",
      // 3: the units the line's database refused, and its reason
      R"sql(
CREATE TABLE central_refusals (
  id TEXT PRIMARY KEY,
  reason TEXT NOT NULL,
  refused_utc TEXT NOT NULL
);
)sql",
  };
  return migrations;
}

int StationVersionByColumns(const std::vector<std::string>& columns) {
  for (const int version : {1, kStationVersionForwarded}) {
    if (columns == ColumnNamesOf(version)) {
      return version;
    }
  }
  return 0;
}

}  // namespace record
