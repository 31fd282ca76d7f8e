#include "record/schema.h"

#include "record/unit_columns.h"

namespace record {

namespace {

// The units table as the first version made it: the columns that were there from the start.
std::string FirstUnitsTable(const SqlTypes& types, const std::string& more_columns) {
  return "CREATE TABLE units (\n" + ColumnDefinitions(types, /*first_version_only=*/true) +
         more_columns + "\n);";
}

std::vector<std::string> ColumnNamesOf(int version) {
  std::vector<std::string> names;
  for (const UnitColumn& column : kUnitColumns) {
    if (!column.added_later) {
      names.emplace_back(column.name);
    }
  }
  if (version >= kStationVersionForwarded) {
    names.emplace_back("forwarded");
  }
  return names;
}

}  // namespace

std::string AddUnitsColumn(std::string_view name, const SqlTypes& types) {
  for (const UnitColumn& column : kUnitColumns) {
    if (column.name == name) {
      const char* empty = column.kind == ColumnKind::kInteger   ? " DEFAULT 0"
                          : column.kind == ColumnKind::kCommand ? ""
                                                                : " DEFAULT ''";
      return "ALTER TABLE units ADD COLUMN " + std::string(name) + " " +
             ColumnDefinition(column, types) + empty + ";";
    }
  }
  return "SELECT unknown_column_" + std::string(name) + ";";  // fails the migration, loudly
}

const std::vector<std::string>& StationMigrations() {
  static const std::vector<std::string> migrations = {
      // 1: the units, found by their start, local day, MAC and SN
      FirstUnitsTable(kStationTypes, "") + R"sql(
CREATE INDEX units_by_start ON units (started_utc);
CREATE INDEX units_by_local_day ON units (substr(started_local, 1, 10));
CREATE INDEX units_by_mac ON units (mac);
CREATE INDEX units_by_sn ON units (sn);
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
#ifdef QRMX_TEST_BUILD_EXTRA_COLUMN
      AddUnitsColumn("shift", kStationTypes),
#endif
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

const std::vector<std::string>& CentralMigrations() {
  static const std::vector<std::string> migrations = {
      // 1: every station's units, with when the line's database took each
      FirstUnitsTable(kCentralTypes, ",\n  received_at timestamptz NOT NULL DEFAULT now()") +
          R"sql(
CREATE INDEX units_by_start_utc ON units (started_utc);
CREATE INDEX units_by_local_day ON units (substr(started_local, 1, 10));
CREATE INDEX units_by_mac ON units (mac);
CREATE INDEX units_by_sn ON units (sn);
)sql",
      // 2: the version, for the stations to read
      R"sql(
CREATE TABLE record_version (version integer NOT NULL);
GRANT SELECT ON record_version TO PUBLIC;
)sql",
#ifdef QRMX_TEST_BUILD_EXTRA_COLUMN
      AddUnitsColumn("shift", kCentralTypes),
#endif
  };
  return migrations;
}

std::string SetCentralVersionSql(int version) {
  return "DELETE FROM record_version; INSERT INTO record_version VALUES (" +
         std::to_string(version) + ")";
}

}  // namespace record
