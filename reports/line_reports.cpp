#include "reports/line_reports.h"

#include <algorithm>

#include "line/line_schema.h"
#include "line/named_columns.h"
#include "record/transaction.h"
#include "record/unit_columns.h"
#include "reports/line_facts.h"
#include "reports/report_sql.h"

namespace reports {

const std::string& UnitSecondsSql() {
  static const std::string seconds = "seconds_taken";
  return seconds;
}

namespace {

using Row = line::LineStore::Row;
using line::LineStore;
using record::kListedColumns;
using record::kUnitColumns;

// A read transaction that sees one snapshot of the table however long it lasts.
constexpr char kReadSnapshot[] = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

// A filter's conditions as SQL with $n parameters, and the values that go in them.
struct Where {
  // Starting from "true" lets each condition be added with AND, and leaves a valid clause when the
  // filter has none.
  std::string sql = "true";
  std::vector<std::string> values;
};

// The value is stored first, so the count of values is its parameter's number: two conditions "a
// >= " and "b = " give "true AND a >= $1 AND b = $2". The values never enter the SQL text. A query
// that uses the clause must leave the numbers from $1 on to it.
Where WhereOf(const UnitFilter& filter) {
  Where where;
  for (const FilterCondition& condition : FilterConditions(filter)) {
    where.values.push_back(condition.value);
    where.sql.append(" AND ")
        .append(condition.sql)
        .append("$")
        .append(std::to_string(where.values.size()));
  }
  return where;
}

// Numbers are read back with Row::Text and parsed here, so the aggregates are cast to text.
std::string AsText(const std::string& aggregate) {
  return "(" + aggregate + ")::text";
}

const std::string kUnitSeconds = UnitSecondsSql();
const std::string kUnitMilliseconds = "round(" + kUnitSeconds + " * 1000)::float8";

// Of the units with a verdict, the median and 90th percentile of their times.
const SummaryDialect kSummaryDialect{
    kUnitMilliseconds.c_str(), ", seconds_taken", AsText, " COLLATE \"C\"",
    ", (percentile_cont(0.5) WITHIN GROUP (ORDER BY ms) FILTER (WHERE verdict <> 'none'))::text, "
    "(percentile_cont(0.9) WITHIN GROUP (ORDER BY ms) FILTER (WHERE verdict <> 'none'))::text"};

// Per group, the most frequent lines of the failed units' error lists, but the "done=" lines.
// The lists are cut before they are split, so that what one unit holds bounds its cost.
std::string FailuresSql(const std::string& where, bool by_station) {
  // Three layers: the innermost splits the errors into lines, the middle one counts equal lines
  // and numbers them within their group, and the outer one keeps the first kTopFailures places.
  // The key columns come first, so the line and its count are columns 1 and 2 by day, or 2 and 3
  // by day and station; Summary relies on this. Equal counts are placed in byte order, which keeps
  // the choice the same from run to run.
  const std::string keys = by_station ? "day, station" : "day";
  const std::string order = by_station ? "day, station COLLATE \"C\"" : "day";
  return std::string("SELECT ") + keys + ", line, times::text FROM (SELECT " + keys +
         ", line, count(*) AS times, row_number() OVER (PARTITION BY " + keys +
         " ORDER BY count(*) DESC, line COLLATE \"C\") AS place FROM (SELECT "
         "substr(started_local, 1, 10) AS day, station, regexp_split_to_table(" + ErrorsCounted() +
         ", E'\\n') AS "
         "line FROM units WHERE verdict = 'FAIL' AND " +
         where + ") lines WHERE line <> '' AND left(line, 5) <> 'done=' GROUP BY " + keys +
         ", line) placed WHERE place <= " + std::to_string(kTopFailures) + " ORDER BY " + order +
         ", place";
}

// The summary's counts, in SummarySql's order, from the figures the line keeps per hour and
// station, of the days `days` takes (a condition on `day`): a group whose units were all taken
// away has none.
std::string KeptSummarySql(const std::string& days, bool by_station) {
  const std::string keys = by_station ? "day, station" : "day";
  std::string counts;
  for (const char* column : {"units", "passed", "failed", "without_verdict", "not_armed",
                             "serials", "first_passes", "final_passes"}) {
    counts += std::string(", sum(") + column + ")::text";
  }
  return "SELECT " + keys + counts + " FROM unit_figures WHERE " + days + " GROUP BY " +
         keys + " HAVING sum(units) > 0 ORDER BY day" +
         (by_station ? ", station COLLATE \"C\"" : "");
}

// The median and 90th percentile of each group's times, as percentile_cont gives them over the
// units with a verdict, of the days `days` takes (a condition on `day`), without reading every
// unit: the kept times in whole seconds say, for each rank percentile_cont reads, the second its
// unit's time falls in and its place there, and a look in the index of each station's times of
// the day finds it. The arithmetic is percentile_cont's own, in float8.
std::string KeptPercentilesSql(const std::string& days, bool by_station) {
  const std::string keys = by_station ? "day, station" : "day";
  // A station's day's seconds are one row each, in the order of the key; a day's are summed.
  const std::string seconds =
      by_station
          ? "SELECT day, station, second, units FROM unit_times WHERE " + days + " AND units > 0"
          : "SELECT day, second, sum(units) AS units FROM unit_times WHERE " + days +
                " GROUP BY day, second HAVING sum(units) > 0";
  // A day's units of one second are found station by station, those that have units in it.
  const std::string unit_of =
      by_station ? "substr(u.started_local, 1, 10) = w.day AND u.station = w.station"
                 : "substr(u.started_local, 1, 10) = w.day AND u.station = ANY (ARRAY(SELECT "
                   "t.station FROM unit_times t WHERE t.day = w.day AND t.second = w.second AND "
                   "t.units > 0))";
  // The ranks (from 0) percentile_cont reads for the median and the 90th percentile.
  const auto rank = [](const char* round, const char* p) {
    return std::string(round) + "(" + p + "::float8 * (c.n - 1)::float8)";
  };
  const auto here = [](const std::string& rank) {
    return "(" + rank + " >= c.before AND " + rank + " < c.before + c.units)";
  };
  const std::string ranks[] = {rank("floor", "0.5"), rank("ceil", "0.5"), rank("floor", "0.9"),
                               rank("ceil", "0.9")};
  return "WITH seconds AS (" + seconds +
         "), "
         // Each second of a group with the units of the group before it and the group's count.
         "placed AS (SELECT *, sum(units) OVER (PARTITION BY " +
         keys + " ORDER BY second) - units AS before, sum(units) OVER (PARTITION BY " + keys +
         ") AS n FROM seconds), "
         // The seconds that hold a rank, and the place of each rank there.
         "wanted AS (SELECT c.*, k.p, k.p * (c.n - 1)::float8 AS at, k.rank, k.rank - c.before "
         "AS place FROM placed c CROSS JOIN LATERAL (VALUES (0.5::float8, " +
         ranks[0] + "), (0.5::float8, " + ranks[1] + "), (0.9::float8, " + ranks[2] +
         "), (0.9::float8, " + ranks[3] + ")) AS k (p, rank) WHERE (" + here(ranks[0]) + " OR " +
         here(ranks[1]) + " OR " + here(ranks[2]) + " OR " + here(ranks[3]) +
         ") AND k.rank >= c.before AND k.rank < c.before + c.units), "
         "found AS MATERIALIZED (SELECT w.*, (SELECT " +
         kUnitMilliseconds + " FROM units u WHERE " + unit_of +
         " AND u.verdict <> 'none' AND u.seconds_taken >= w.second AND u.seconds_taken < "
         "w.second + 1 ORDER BY u.seconds_taken OFFSET w.place::bigint LIMIT 1) AS ms FROM "
         "wanted w) "
         "SELECT " +
         keys +
         ", max(CASE WHEN p = 0.5 THEN value END)::text, max(CASE WHEN p = 0.9 THEN value "
         "END)::text FROM (SELECT " +
         keys +
         ", p, min(ms) FILTER (WHERE rank = floor(at)) + ((at - floor(at)) * (min(ms) FILTER "
         "(WHERE rank = ceil(at)) - min(ms) FILTER (WHERE rank = floor(at)))) AS value FROM found "
         "GROUP BY " +
         keys + ", p, at) percentiles GROUP BY " + keys;
}

// FailuresSql's answer from the failures' lines the line keeps per day and station, of the days
// `days` takes (a condition on `day`).
std::string KeptFailuresSql(const std::string& days, bool by_station) {
  const std::string keys = by_station ? "day, station" : "day";
  const std::string order = by_station ? "day, station COLLATE \"C\"" : "day";
  return "SELECT " + keys + ", line, times::text FROM (SELECT " + keys +
         ", line, sum(units) AS times, row_number() OVER (PARTITION BY " + keys +
         " ORDER BY sum(units) DESC, line COLLATE \"C\") AS place FROM unit_failures WHERE " +
         days + " GROUP BY " + keys +
         ", line HAVING sum(units) > 0) placed WHERE place <= " + std::to_string(kTopFailures) +
         " ORDER BY " + order + ", place";
}

// The column is in milliseconds: "61500" gives 61.5. It is NULL where no unit had a verdict and a
// usable time, and that reads as 0.
double Seconds(const Row& row, int column) {
  return row.IsNull(column) ? 0 : std::stod(row.Text(column)) / 1000.0;
}

// The text has to be a number: std::stoi throws on an empty or other text, so the queries cast
// counts that cannot be NULL.
int Count(const Row& row, int column) {
  return std::stoi(row.Text(column));
}

// Each unit of a MAC or SN that passed in more than one unit, by field and value, oldest first,
// each found through its index.
const std::string kDuplicatesSql = std::string(kPassedTwiceSql) + R"sql(
SELECT field, value, id FROM twice,
  LATERAL (SELECT id, started_utc FROM units WHERE field = 'MAC' AND mac = value AND verdict = 'PASS'
           UNION ALL
           SELECT id, started_utc FROM units WHERE field = 'SN' AND sn = value AND verdict = 'PASS'
          ) unit
ORDER BY field, value COLLATE "C", started_utc, id
)sql";

const line::Columns kRefusedColumns{
    {"role", "role_name"},
    {"station", "station"},
    {"stands_for", "stands_for"},
    {"cause", "cause"},
    {"asked_taken", "asked_taken::text"},
    {"at", "to_char(refused_at AT TIME ZONE $1, 'YYYY-MM-DD HH24:MI:SS')"},
    {"at_ms", "(extract(epoch FROM refused_at) * 1000)::bigint::text"},
};
// The refusals of late, but a removed station's own (as its role, where its tool still runs): a
// role that asks for a station it was not removed from is told as ever.
const std::string kRefusedRolesSql =
    "SELECT " + kRefusedColumns.Select() +
    " FROM refused_states f WHERE refused_at > now() - interval '" +
    std::to_string(LineReports::kRefusedLatelySeconds) +
    " seconds' AND NOT EXISTS (SELECT 1 FROM line_stations l WHERE l.station = f.station AND "
    "l.removed_at IS NOT NULL AND l.removed_role = f.role_name) ORDER BY refused_at DESC LIMIT " +
    std::to_string(LineReports::kRefusedAtMost);

// Per station of the day's units ($1): the failures since its latest PASS, and of its units of
// the last hour, those that are their serial number's first try and of them those that passed
// (OFFSET 0: each unit's look-up of its SN's first made once, not once for each count).
const line::Columns kUnitFactColumns{
    {"station", "name"},
    {"failures_in_a_row", "count(*) FILTER (WHERE passes_since = 0 AND verdict = 'FAIL')::text"},
    {"hour_serials", "count(*) FILTER (WHERE first_try)::text"},
    {"hour_first_passes", "count(*) FILTER (WHERE first_try AND verdict = 'PASS')::text"},
};
const std::string kUnitFactsSql =
    "SELECT " + kUnitFactColumns.Select() +
    " FROM (SELECT "
    "split_part(u.station, '/', 1) AS name, u.verdict, sum((u.verdict = 'PASS')::integer) OVER "
    "(PARTITION BY split_part(u.station, '/', 1) ORDER BY u.started_utc DESC, u.id DESC) AS "
    "passes_since, CASE WHEN " +
    line::TimeOrNull("u.started_utc") +
    " >= now() - interval '1 hour' THEN " + line::kFirstTrySql + " ELSE false END AS first_try "
    "FROM units u WHERE substr(u.started_local, 1, 10) = $1 OFFSET 0) day GROUP BY name";

}  // namespace

std::optional<std::map<std::string, alerts::StationFacts>> LineReports::UnitFactsOfDay(
    const std::string& today, std::string& error) {
  std::map<std::string, alerts::StationFacts> stations;
  const bool read = store_->Read(
      kUnitFactsSql, {today},
      [&](const Row& each) {
        const line::Named row(each, kUnitFactColumns);
        alerts::StationFacts& station = stations[row.Text("station")];
        station.failures_in_a_row = row.Count("failures_in_a_row");
        station.hour_serials = row.Count("hour_serials");
        station.hour_first_passes = row.Count("hour_first_passes");
      },
      error);
  return read ? std::optional(std::move(stations)) : std::nullopt;
}

// Leaves the transaction open on success, so that the reports that follow on this store share its
// snapshot; InOneSnapshot sees it and joins it.
bool LineReports::ReadOneSnapshot(std::string& error) {
  // The snapshot is taken by the transaction's first statement.
  return store_->Run(std::string(kReadSnapshot) + "; SELECT 1", error);
}

bool LineReports::InOneSnapshot(const std::function<bool()>& read, std::string& error) {
  // PostgreSQL does not nest transactions: a second BEGIN would only warn, and its end would close
  // the caller's snapshot too early.
  if (store_->InTransaction()) {
    return read();
  }
  record::Transaction transaction(
      [this](const char* sql, std::string& message) { return store_->Run(sql, message); }, error,
      kReadSnapshot);
  // Nothing is read when the transaction could not begin.
  return transaction.begun() && read();
}

bool LineReports::EachUnit(const UnitFilter& filter,
                           const std::function<void(const UnitRecord&)>& row, std::string& error) {
  // Rows come one at a time, so a long range need not be held in memory. The callback should copy
  // what it wants to keep of a unit. The `false` asks for the listed columns, and Unit() must be
  // told to read the same ones.
  const Where where = WhereOf(filter);
  return store_->Read(
      "SELECT " + LineStore::UnitColumnsSelected(false) + " FROM units WHERE " + where.sql +
          " ORDER BY started_utc, id",
      where.values, [&](const Row& each) { row(each.Unit(kListedColumns)); }, error,
      /*one_row_at_a_time=*/true);
}

std::optional<std::vector<DaySummary>> LineReports::Summary(const UnitFilter& filter,
                                                            bool by_station, std::string& error) {
  return Summary(filter, by_station, true, error);
}

// Whether the filter takes whole days alone and the line keeps its figures: then the figures are
// read in place of the units, and `days` is the condition on their `day` with its values.
std::optional<bool> LineReports::FromKeptFigures(const UnitFilter& filter, KeptDays& days,
                                                 std::string& error) {
  days = {};
  if (!filter.verdict.empty() || !filter.mac.empty() || !filter.sn.empty()) {
    return false;
  }
  const std::optional<int> version = store_->SchemaVersion(error);
  if (!version) {
    return std::nullopt;
  }
  if (*version < line::kLineVersionFiguresKept) {
    return false;
  }
  days.sql = "true";
  for (const auto& [condition, day] :
       {std::pair{" AND day >= $", filter.from_day}, std::pair{" AND day <= $", filter.to_day}}) {
    if (!day.empty()) {
      days.values.push_back(day);
      days.sql += condition + std::to_string(days.values.size());
    }
  }
  return true;
}

std::optional<std::vector<DaySummary>> LineReports::Summary(const UnitFilter& filter,
                                                            bool by_station, bool top_failures,
                                                            std::string& error) {
  const Where where = WhereOf(filter);
  const int fields = by_station ? 2 : 1;
  std::vector<DaySummary> days;
  const auto group = [&](const Row& row) {
    DaySummary& day = days.emplace_back();
    day.day = row.Text(0);
    day.station = by_station ? row.Text(1) : std::string();
    int* const counts[kSummaryCounts] = {&day.units,     &day.passed,  &day.failed,
                                         &day.without_verdict, &day.not_armed, &day.serials,
                                         &day.first_passes,    &day.final_passes};
    for (int i = 0; i < kSummaryCounts; ++i) {
      *counts[i] = Count(row, fields + i);
    }
  };
  KeptDays kept;
  const auto read = [&] {
    // Over whole days, the counts and the failures are the line's kept figures and only the
    // times' percentiles are read from the units; any other filter counts the units it takes.
    const std::optional<bool> kept_figures = FromKeptFigures(filter, kept, error);
    if (!kept_figures) {
      return false;
    }
    const bool from_kept = *kept_figures;
    if (from_kept) {
      if (!store_->Read(KeptSummarySql(kept.sql, by_station), kept.values, group, error)) {
        return false;
      }
      const SummaryIndex index(days);
      if (!store_->Read(
              KeptPercentilesSql(kept.sql, by_station), kept.values,
              [&](const Row& row) {
                if (DaySummary* day = index.Find(row.Text(0), by_station ? row.Text(1) : "")) {
                  day->median_seconds = Seconds(row, fields);
                  day->p90_seconds = Seconds(row, fields + 1);
                }
              },
              error)) {
        return false;
      }
    } else if (!store_->Read(
                   SummarySql(kSummaryDialect, where.sql, by_station, where.values.empty()),
                   where.values,
                   [&](const Row& row) {
                     group(row);
                     days.back().median_seconds = Seconds(row, fields + kSummaryCounts);
                     days.back().p90_seconds = Seconds(row, fields + kSummaryCounts + 1);
                   },
                   error)) {
      return false;
    }
    if (!top_failures) {
      return true;
    }
    const SummaryIndex index(days);
    return store_->Read(
        from_kept ? KeptFailuresSql(kept.sql, by_station) : FailuresSql(where.sql, by_station),
        from_kept ? kept.values : where.values,
        [&](const Row& row) {
          if (DaySummary* day = index.Find(row.Text(0), by_station ? row.Text(1) : "")) {
            day->top_failures.emplace_back(row.Text(fields), Count(row, fields + 1));
          }
        },
        error);
  };
  return InOneSnapshot(read, error) ? std::optional(std::move(days)) : std::nullopt;
}

std::optional<std::vector<FailureCount>> LineReports::Failures(const UnitFilter& filter,
                                                               std::string& error) {
  const Where where = WhereOf(filter);
  std::vector<FailureCount> failures;
  KeptDays kept;
  const std::optional<bool> kept_figures = FromKeptFigures(filter, kept, error);
  if (!kept_figures) {
    return std::nullopt;
  }
  const bool from_kept = *kept_figures;
  const bool read = store_->Read(
      from_kept ? "SELECT line, sum(units)::text AS times FROM unit_failures WHERE " + kept.sql +
                      " GROUP BY line HAVING sum(units) > 0 ORDER BY sum(units) DESC, line "
                      "COLLATE \"C\""
                : "SELECT line, count(*)::text AS times FROM (SELECT regexp_split_to_table(" +
                      ErrorsCounted() + ", E'\\n') AS line FROM units WHERE verdict = 'FAIL' AND " +
                      where.sql +
                      ") lines WHERE line <> '' AND left(line, 5) <> 'done=' GROUP BY line ORDER "
                      "BY count(*) DESC, line COLLATE \"C\"",
      from_kept ? kept.values : where.values,
      [&](const Row& row) {
        failures.push_back({row.Text(0), Count(row, 1)});
      },
      error);
  return read ? std::optional(std::move(failures)) : std::nullopt;
}

std::optional<std::vector<TimeBucket>> LineReports::Times(const UnitFilter& filter, int width,
                                                          std::string& error) {
  const Where where = WhereOf(filter);
  std::vector<TimeBucket> buckets;
  KeptDays kept;
  const std::optional<bool> kept_figures = FromKeptFigures(filter, kept, error);
  if (!kept_figures) {
    return std::nullopt;
  }
  const bool from_kept = *kept_figures;
  // The kept times are whole seconds: a bucket of whole seconds holds the same units.
  const std::string bucket = "(floor(%s / " + std::to_string(width) + ") * " +
                             std::to_string(width) + ")::bigint::text AS bucket";
  const auto of = [&](const std::string& seconds) {
    std::string sql = bucket;
    return sql.replace(sql.find("%s"), 2, seconds);
  };
  const bool read = store_->Read(
      from_kept ? "SELECT " + of("second") + ", sum(units)::text FROM unit_times WHERE " +
                      kept.sql + " GROUP BY 1 HAVING sum(units) > 0 ORDER BY min(second)"
                : "SELECT " + of(kUnitSeconds) +
                      ", count(*)::text FROM units WHERE verdict <> "
                      "'none' AND " +
                      kUnitSeconds + " IS NOT NULL AND " + where.sql + " GROUP BY 1 ORDER BY min(" +
                      kUnitSeconds + ")",
      from_kept ? kept.values : where.values,
      [&](const Row& row) {
        buckets.push_back({Count(row, 0), Count(row, 1)});
      },
      error);
  return read ? std::optional(std::move(buckets)) : std::nullopt;
}

std::optional<std::map<std::string, LineReports::RefusedRole>> LineReports::RefusedRoles(
    const std::string& zone, std::string& error) {
  std::map<std::string, RefusedRole> refused;
  const bool read = store_->Read(
      kRefusedRolesSql, {zone},
      [&](const Row& each) {
        const line::Named row(each, kRefusedColumns);
        RefusedRole role{{row.Text("role"), row.Text("station"), row.Text("stands_for"),
                          row.Text("cause"), row.True("asked_taken")},
                         row.Text("at"),
                         row.Integer("at_ms")};
        // The latest first: a subject's latest refusal stands (two roles of one station).
        refused.emplace(line::RefusalSubject(role.refusal), std::move(role));
      },
      error);
  return read ? std::optional(std::move(refused)) : std::nullopt;
}

// None from a line's database older than the stations' states; one of a version before this
// tool's cannot say what this tool would, and says so.
std::optional<StationBacklogs> LineReports::Backlogs(std::string& error) {
  StationBacklogs backlogs;
  const auto read = [&] {
    const std::optional<int> version = store_->SchemaVersion(error);
    if (!version || *version < line::kLineVersionStationStates) {
      return version.has_value();
    }
    if (*version < static_cast<int>(line::LineMigrations().size())) {
      error = "the line's database is of version " + std::to_string(*version) +
              ": its owner brings it up to date with init";
      return false;
    }
    const std::optional<LineClock> clock = ReadLineClock(*store_, error);
    const auto day = clock ? ReadDayFacts(*store_, clock->today, nullptr, error) : std::nullopt;
    const auto now = day ? ReadStationsNow(*store_, *clock, *day, limits_, 0, error) : std::nullopt;
    if (!now) {
      return false;
    }
    backlogs.zone = clock->zone;
    backlogs.left_out = now->left_out;
    backlogs.silent_after_seconds = limits_.silent_after_seconds;
    for (const StationNow& station : now->stations) {
      backlogs.stations.push_back({station.facts.station, station.facts.waiting,
                                   station.waiting_since,
                                   station.heard_ms ? station.heard : "never", station.facts.silent,
                                   station.facts.state, station.facts.gone, station.needs});
    }
    return true;
  };
  return InOneSnapshot(read, error) ? std::optional(std::move(backlogs)) : std::nullopt;
}

std::optional<std::vector<Duplicate>> LineReports::Duplicates(std::string& error) {
  std::vector<Duplicate> duplicates;
  const bool read = store_->Read(
      kDuplicatesSql, {},
      [&](const Row& row) {
        // Relies on the query's order by field and value: the rows of one duplicate are
        // neighbours, so a change in either starts a new entry. The rows MAC A, MAC A, SN A give
        // two entries, as the same text may be both a MAC and an SN.
        if (duplicates.empty() || duplicates.back().field != row.Text(0) ||
            duplicates.back().value != row.Text(1)) {
          duplicates.push_back({row.Text(0), row.Text(1), {}});
        }
        duplicates.back().unit_ids.push_back(row.Text(2));
      },
      error);
  return read ? std::optional(std::move(duplicates)) : std::nullopt;
}

std::optional<UnitRecord> LineReports::Unit(const std::string& id, std::string& error) {
  std::optional<UnitRecord> found;
  // An id that is not there and a read that failed both return none; the caller has `error` to
  // tell them apart. The `true` and the full column count belong together, as the listed ones do
  // in EachUnit.
  store_->Read(
      "SELECT " + LineStore::UnitColumnsSelected(true) + " FROM units WHERE id = $1", {id},
      [&](const Row& row) { found = row.Unit(kUnitColumns.size()); }, error);
  return found;
}

}  // namespace reports
