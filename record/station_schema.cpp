#include "record/station_schema.h"

#include "record/unit_columns.h"

namespace record {

namespace {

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

const std::vector<std::string>& StationMigrations() {
  static const std::vector<std::string> migrations = {
      // 1: the units, found by their start, local day, MAC and SN
      UnitsTableAsFirstMade(kStationTypes, "") + R"sql(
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
      // 3: the units the line's database refused, and its reason (the table's name is from
      // the days when the line's database was called the central one)
      R"sql(
CREATE TABLE central_refusals (
  id TEXT PRIMARY KEY,
  reason TEXT NOT NULL,
  refused_utc TEXT NOT NULL
);
)sql",
      // 4: what became of each unit the line refused: let in again (under the station's name
      // then, its earlier name kept here) or dismissed, and when; still set aside while empty
      R"sql(
ALTER TABLE central_refusals ADD COLUMN settled TEXT NOT NULL DEFAULT '';
ALTER TABLE central_refusals ADD COLUMN settled_utc TEXT NOT NULL DEFAULT '';
ALTER TABLE central_refusals ADD COLUMN recorded_as TEXT NOT NULL DEFAULT '';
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

}  // namespace record
