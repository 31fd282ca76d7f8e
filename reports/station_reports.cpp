/*
 * Answers report queries over a station's record by building SQL that SQLite works out and turning
 * the rows it returns into report structures. A filter first becomes a condition text with
 * numbered parameters; the text is spliced into a query, in several places where needed, while its
 * values are passed once. The summary per day is put together from three reads, whose rows are
 * matched by day and station, so it needs them all to see the same state of the record. It joins a
 * transaction that is already open or opens one for its own duration. A failed read discards the
 * rows gathered so far in the calls that return a list, and the reason is left in the caller's
 * error text.
 */
#include "reports/station_reports.h"

#include "record/transaction.h"
#include "record/unit_columns.h"
#include "reports/report_sql.h"

namespace reports {

namespace {

using Row = record::StationStore::Row;
using record::ColumnNames;
using record::kListedColumns;
using record::kUnitColumns;

// A filter's conditions as SQL with numbered parameters (SQL that repeats a condition takes the
// same value again), and the values that go in them.
struct Where {
  // A true condition to start from, so that each filter condition can be appended with AND and an
  // empty filter still gives a valid WHERE.
  std::string sql = "1";
  std::vector<std::string> values;
};

Where WhereOf(const UnitFilter& filter) {
  Where where;
  // The number is taken before the value is added, so ?1 is values[0]. A filter with only from_day
  // and sn set gives "1 AND substr(started_local, 1, 10) >= ?1 AND sn = ?2".
  for (const FilterCondition& condition : FilterConditions(filter)) {
    where.sql.append(" AND ").append(condition.sql).append("?").append(
        std::to_string(where.values.size() + 1));
    where.values.push_back(condition.value);
  }
  return where;
}

// julianday() counts in days, hence the factor of 86400000 milliseconds a day. The difference is a
// floating-point number that may fall just short of a whole millisecond; the cast alone would cut
// 1999.9999 to 1999, so it is rounded first.
constexpr char kUnitMilliseconds[] =
    "CAST(round((julianday(ended_utc) - julianday(started_utc)) * 86400000) AS INTEGER)";

std::string Unchanged(const std::string& aggregate) {
  return aggregate;
}

// No time columns are added because the summary already selects the start and the end, and no
// station order because SQLite's default collation compares bytes. The percentiles come from a
// query of their own, so there are no more columns either.
constexpr SummaryDialect kSummaryDialect{kUnitMilliseconds, "", Unchanged, "", ""};

// The units the percentiles and the times take: each with its verdict, day (and station) and
// its time from start to end in milliseconds.
std::string UnitRowsSql(const std::string& where, bool by_station) {
  // Units without a verdict are still among these rows; the queries built around this one leave
  // them out.
  return std::string("SELECT verdict, substr(started_local, 1, 10) AS day, ") +
         (by_station ? "station, " : "") + kUnitMilliseconds + " AS ms FROM units WHERE " + where;
}

// Per group, of the units with a verdict, for the median and the 90th percentile each: the
// times of the two units around p of the way through and the share between them, as
// PostgreSQL's percentile_cont takes them (SQLite has no such function).
std::string PercentilesSql(const std::string& unit_rows, const std::string& keys) {
  // k is a unit's place by time within its group, from 0, and n is the group's size. Units without
  // a verdict are dropped before the ranking, so they shift no place, and a group that has no
  // others yields no row.
  std::string sql = "WITH t AS (SELECT " + keys + ", ms, row_number() OVER (PARTITION BY " + keys +
                    " ORDER BY ms) - 1 AS k, count(*) OVER (PARTITION BY " + keys +
                    ") AS n FROM (" + unit_rows + ") WHERE verdict <> 'none') SELECT " + keys;
  // Each p adds three columns, the time below, the time above and the share between them, which
  // Interpolated reads in that order.
  for (const char* p : {"0.5", "0.9"}) {
    // For the times 10, 20, 30 and 40 s, n is 4. The median's position is 1.5, so k = 1 and k = 2
    // with share 0.5 give 25 s; the 90th percentile's is 2.7, so k = 2 and k = 3 with share 0.7
    // give 37 s.
    const std::string position = std::string("(n - 1) * ") + p;
    const std::string below = "CAST(" + position + " AS INTEGER)";
    // k is unique in its group, so each sum picks out a single time. The min() matters for a group
    // of one unit: without it the time above would be sought at k = 1, where there is no row, and
    // come out NULL. The max() only makes an aggregate of a value that is the same throughout the
    // group.
    sql += ", sum(CASE WHEN k = " + below + " THEN ms END), sum(CASE WHEN k = min(" + below +
           " + 1, n - 1) THEN ms END), max(" + position + " - " + below + ")";
  }
  return sql + " FROM t GROUP BY " + keys;
}

// Takes the first of a percentile's three columns and turns milliseconds into seconds.
double Interpolated(const Row& row, int column) {
  const double below = row.Real(column);
  const double above = row.Real(column + 1);
  return (below + row.Real(column + 2) * (above - below)) / 1000.0;
}

int Count(const Row& row, int column) {
  return static_cast<int>(row.Integer(column));
}

// The lines of the failed units' error lists, cut at each LF as bytes (as a BLOB): SQLite counts
// the characters of a text that is not UTF-8 one way in instr() and another in substr(), and
// would cut such a line short.
constexpr char kErrorsRest[] = "CAST(errors || char(10) AS BLOB)";
// Splits "E1 LF E2 LF" into the line "E1" and the rest "E2 LF". The line is cast back to TEXT
// because SQLite never finds a BLOB equal to a text, and the lines are later compared with '' and
// 'done='.
constexpr char kLineOfRest[] =
    "CAST(substr(rest, 1, instr(rest, X'0A') - 1) AS TEXT), substr(rest, instr(rest, X'0A') + 1)";
// Ends the recursion. The LF that kErrorsRest appends closes the last line too, so nothing is left
// over once no LF remains; an empty error list gives one empty line, which the queries drop.
constexpr char kRestHasLine[] = "instr(rest, X'0A') > 0";

// Per group, the most frequent lines of the failed units' error lists, but the "done=" lines.
std::string FailuresSql(const std::string& where, bool by_station) {
  const std::string keys = by_station ? "day, station" : "day";
  const std::string key_columns =
      std::string("substr(started_local, 1, 10) AS day") + (by_station ? ", station" : "");
  // The recursion starts from one row per failed unit with a NULL line, which the test line <> ''
  // later discards. UNION ALL keeps equal lines apart, so a message found in two units, or twice
  // in one, counts twice. Ties are placed by the line's text, which settles which messages make
  // the cut at kTopFailures.
  return "WITH RECURSIVE lines(" + keys + ", line, rest) AS (SELECT " + key_columns + ", NULL, " +
         kErrorsRest + " FROM units WHERE verdict = 'FAIL' AND " + where + " UNION ALL SELECT " +
         keys + ", " + kLineOfRest + " FROM lines WHERE " + kRestHasLine +
         "), counted AS (SELECT " + keys +
         ", line, count(*) AS times FROM lines WHERE line <> '' AND substr(line, 1, 5) <> "
         "'done=' GROUP BY " +
         keys +
         ", line), placed AS (SELECT *, row_number() OVER "
         "(PARTITION BY " +
         keys + " ORDER BY times DESC, line) AS place FROM counted) SELECT " + keys +
         ", line, times FROM placed WHERE place <= " + std::to_string(kTopFailures) + " ORDER BY " +
         keys + ", place";
}

// Each unit of a MAC or SN that passed in more than one unit, by field and value, oldest first,
// each found through its index.
const std::string kDuplicatesSql = std::string(kPassedTwiceSql) + R"sql(
SELECT field, value, id FROM twice JOIN units
  ON verdict = 'PASS' AND (field = 'MAC' AND mac = value OR field = 'SN' AND sn = value)
ORDER BY field, value, started_utc, id
)sql";

}  // namespace

// Leaves the transaction open on purpose, so that later reads share its snapshot. SQLite refuses a
// BEGIN inside a transaction, so this must not be called while one is open.
bool StationReports::ReadOneSnapshot(std::string& error) {
  // A read transaction begins at its first read: the schema's is enough.
  return store_->Run("BEGIN; SELECT count(*) FROM sqlite_master", error);
}

// Running `read` directly when a transaction is open keeps it in the caller's snapshot and avoids
// a nested BEGIN, which SQLite refuses.
bool StationReports::InOneSnapshot(const std::function<bool()>& read, std::string& error) {
  if (store_->InTransaction()) {
    return read();
  }
  record::Transaction transaction(
      [this](const char* sql, std::string& message) { return store_->Run(sql, message); },
      error);
  // `read` runs while the transaction object is still alive, and not at all if the transaction
  // could not begin.
  return transaction.begun() && read();
}

bool StationReports::EachUnit(const UnitFilter& filter,
                              const std::function<void(const UnitRecord&)>& row,
                              std::string& error) {
  const Where where = WhereOf(filter);
  // The id settles the order of units that started at the same moment.
  return store_->Read(
      "SELECT " + ColumnNames(false) + " FROM units WHERE " + where.sql +
          " ORDER BY started_utc, id",
      where.values,
      [&](const Row& each) {
        row(each.Unit(kListedColumns));
        return true;
      },
      error);
}

std::optional<std::vector<DaySummary>> StationReports::Summary(const UnitFilter& filter,
                                                               bool by_station,
                                                               std::string& error) {
  const Where where = WhereOf(filter);
  const std::string keys = by_station ? "day, station" : "day";
  // The number of key columns, and so the index of the first column after them in each of the
  // three queries.
  const int fields = by_station ? 2 : 1;
  std::vector<DaySummary> days;
  // Filled only once `days` is complete, because Find gives pointers to its entries and a growing
  // vector may move them.
  std::optional<SummaryIndex> index;
  const auto day_of = [&](const Row& row) {
    return index->Find(row.Text(0), by_station ? row.Text(1) : std::string());
  };
  const auto read = [&] {
    // With no values the condition is just "1", which takes every unit, so SummarySql may read the
    // table once instead of looking up serial numbers.
    const bool counted = store_->Read(
        SummarySql(kSummaryDialect, where.sql, by_station, where.values.empty()), where.values,
        [&](const Row& row) {
          DaySummary& day = days.emplace_back();
          day.day = row.Text(0);
          day.station = by_station ? row.Text(1) : std::string();
          // The order must match the columns of SummarySql. By station the keys take columns 0 and
          // 1, so units are read from column 2 and passed from column 3. The pointers are good for
          // this row only, as the next emplace_back may move the entry.
          int* const counts[kSummaryCounts] = {&day.units,           &day.passed,    &day.failed,
                                               &day.without_verdict, &day.not_armed, &day.serials,
                                               &day.first_passes,    &day.final_passes};
          for (int i = 0; i < kSummaryCounts; ++i) {
            *counts[i] = Count(row, fields + i);
          }
          return true;
        },
        error);
    index.emplace(days);
    return counted &&
           store_->Read(PercentilesSql(UnitRowsSql(where.sql, by_station), keys), where.values,
                        [&](const Row& row) {
                          // A group without units that have a verdict gets no row here, and its
                          // percentiles keep their initial values.
                          if (DaySummary* day = day_of(row)) {
                            day->median_seconds = Interpolated(row, fields);
                            day->p90_seconds = Interpolated(row, fields + 3);
                          }
                          return true;
                        },
                        error) &&
           store_->Read(FailuresSql(where.sql, by_station), where.values,
                        [&](const Row& row) {
                          if (DaySummary* day = day_of(row)) {
                            // Rows come by place within each group, so appending keeps the most
                            // frequent failure first.
                            day->top_failures.emplace_back(row.Text(fields),
                                                           Count(row, fields + 1));
                          }
                          return true;
                        },
                        error);
  };
  return InOneSnapshot(read, error) ? std::optional(std::move(days)) : std::nullopt;
}

std::optional<std::vector<FailureCount>> StationReports::Failures(const UnitFilter& filter,
                                                                  std::string& error) {
  const Where where = WhereOf(filter);
  std::vector<FailureCount> failures;
  // Splits the error lists as FailuresSql does, but counts over the whole filter, without groups
  // and without a limit on how many messages are returned.
  const bool read = store_->Read(
      std::string("WITH RECURSIVE lines(line, rest) AS (SELECT NULL, ") + kErrorsRest +
          " FROM units WHERE verdict = 'FAIL' AND " + where.sql + " UNION ALL SELECT " +
          kLineOfRest + " FROM lines WHERE " + kRestHasLine +
          ") SELECT line, count(*) AS times FROM lines WHERE line <> '' AND substr(line, 1, 5) "
          "<> 'done=' GROUP BY line ORDER BY times DESC, line",
      where.values,
      [&](const Row& row) {
        failures.push_back({row.Text(0), Count(row, 1)});
        return true;
      },
      error);
  return read ? std::optional(std::move(failures)) : std::nullopt;
}

std::optional<std::vector<TimeBucket>> StationReports::Times(const UnitFilter& filter, int width,
                                                             std::string& error) {
  const Where where = WhereOf(filter);
  std::vector<TimeBucket> buckets;
  // Both operands are integers, so the division drops the remainder and a bucket is named by its
  // lower edge in seconds. With width 2, a unit of 5300 ms gives 5300 / 2000 = 2, bucket 4, which
  // holds times from 4 s to just under 6 s. The width must be above zero, since SQLite's division
  // by zero gives NULL.
  const bool read = store_->Read(
      "SELECT CAST(ms / " + std::to_string(width * 1000) + " AS INTEGER) * " +
          std::to_string(width) + " AS bucket, count(*) FROM (" + UnitRowsSql(where.sql, false) +
          ") WHERE verdict <> 'none' GROUP BY bucket ORDER BY bucket",
      where.values,
      [&](const Row& row) {
        buckets.push_back({Count(row, 0), Count(row, 1)});
        return true;
      },
      error);
  return read ? std::optional(std::move(buckets)) : std::nullopt;
}

std::optional<std::vector<Duplicate>> StationReports::Duplicates(std::string& error) {
  std::vector<Duplicate> duplicates;
  const bool read = store_->Read(
      kDuplicatesSql, {},
      [&](const Row& row) {
        // The query sorts by field and value, so the units of one duplicate arrive together and
        // comparing with the last entry is enough. A unit whose MAC and SN are both duplicated is
        // listed under each.
        if (duplicates.empty() || duplicates.back().field != row.Text(0) ||
            duplicates.back().value != row.Text(1)) {
          duplicates.push_back({row.Text(0), row.Text(1), {}});
        }
        duplicates.back().unit_ids.push_back(row.Text(2));
        return true;
      },
      error);
  return read ? std::optional(std::move(duplicates)) : std::nullopt;
}

std::optional<UnitRecord> StationReports::Unit(const std::string& id, std::string& error) {
  std::optional<UnitRecord> found;
  // The result of Read is not needed: the caller tells a missing unit from a failed read by
  // whether `error` is empty.
  store_->Read(
      "SELECT " + ColumnNames(true) + " FROM units WHERE id = ?1", {id},
      [&](const Row& row) {
        found = row.Unit(kUnitColumns.size());
        return false;
      },
      error);
  return found;
}

std::optional<std::vector<StationReports::LineRefusal>> StationReports::LineRefusals(
    std::string& error) {
  std::vector<LineRefusal> refusals;
  // A store that keeps no refusals answers with an empty list, which differs from the nullopt of a
  // failed read.
  if (!store_->KeepsLineRefusals()) {
    return refusals;
  }
  // The "u." prefix keeps a unit column from being ambiguous if the refusals table has one of the
  // same name. Where the store does not keep how refusals were settled, three empty texts take
  // those columns' places, so the row is read the same way and each refusal shows as still set
  // aside.
  const bool read = store_->Read(
      "SELECT " +
          record::JoinColumns(kListedColumns, ", ",
                              [](const record::UnitColumn& column) {
                                return "u." + std::string(column.name);
                              }) +
          ", r.reason, r.refused_utc, " +
          (store_->KeepsSettledRefusals() ? "r.settled, r.settled_utc, r.recorded_as"
                                          : "'', '', ''") +
          " FROM central_refusals r JOIN units u USING (id) ORDER BY u.started_utc, u.id",
      {},
      [&](const Row& row) {
        // The refusal's own columns follow the unit's listed ones, in the order of LineRefusal's
        // fields.
        const int after = static_cast<int>(kListedColumns);
        refusals.push_back({row.Unit(kListedColumns), row.Text(after), row.Text(after + 1),
                            row.Text(after + 2), row.Text(after + 3), row.Text(after + 4)});
        return true;
      },
      error);
  return read ? std::optional(std::move(refusals)) : std::nullopt;
}

}  // namespace reports
