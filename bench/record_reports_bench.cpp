// The companion's reports at scale: a line's year in a throwaway PostgreSQL server (1 000 000
// units of 20 stations; QRMX_BENCH_LINE_UNITS sets another number, 10000000 for a factory)
// and one station's year in its SQLite file (50 000 units). Each command is timed beside the
// database's own query for the same work, in the same run, and the companion's peak memory is
// read from the kernel's account of the finished process.
#include <fcntl.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>

#include "bench/bench_table.h"
#include "bench/line_fill.h"
#include "line/line_store.h"
#include "record/station_store.h"
#include "tests/support/kept_figures_sql.h"
#include "tests/support/postgres_cluster.h"

// Fills a year of units into a SQLite file and then into a PostgreSQL server, and times the
// companion's commands on each against equivalent SQL run there. StationYear and LineYear prepare
// the data and hand MeasureAll a Dialect of queries, a callback that runs one query and a callback
// for the database's full export. From there on the two databases share one path: MedianCompanion
// spawns the program, MedianSeconds times the callbacks, and TableRow gets the figures with a pass
// or fail. LineYear also times small batches of inserts, and checks the figures kept by the
// database against a fresh count before it measures the reports.
extern char** environ;

namespace {

// A limit on companion time divided by database time: with 2.0 s for the database's queries, the
// companion may take up to 3.0 s. Only CompareWithTheDatabase applies it; the exports have limits
// of their own.
constexpr double kRatioBudget = 1.5;
constexpr double kMemoryBudgetMb = 64;
constexpr double kExportBudget = 100000;  // units a second
constexpr int kRounds = 3;                // each figure is the median of these
// At 200 units a batch this adds 4000 units to the line after the fill, so the reports on
// PostgreSQL run over them too.
constexpr int kBatches = 20;              // a station's batches timed on the filled line
// What export writes of each unit.
constexpr char kUnitColumns[] =
    "id, station, started_utc, started_local, ended_utc, ended_local, mac, sn, identity_command, "
    "verdict, ended_by, errors, elapsed_seconds";

struct Measured {
  double seconds = -1;  // below 0: the command failed
  // Stays 0 when the command failed, which would pass a memory budget by itself, so each verdict
  // also requires seconds to be at least 0.
  double peak_mb = 0;
};

// Runs the companion with its output into `output`; its time and its peak resident memory.
Measured Companion(const QStringList& arguments, const QString& output) {
  std::vector<std::string> words{QRMX_RECORD_PATH};
  for (const QString& argument : arguments) {
    words.push_back(argument.toStdString());
  }
  // The pointers lead into the strings of `words`, so they are taken only once that vector is
  // complete: a later push_back could move the strings and leave argv dangling.
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Descriptor 1 is opened on the file in the child only, and O_TRUNC makes each run start from an
  // empty file. The path is a temporary that ends with this statement; POSIX has the call keep its
  // own copy. Standard error is still shared with the benchmark.
  posix_spawn_file_actions_addopen(&files, 1, output.toLocal8Bit().constData(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Started before the spawn, so the figure includes process start-up and exit, as someone running
  // the command would feel it.
  QElapsedTimer timer;
  timer.start();
  pid_t pid = 0;
  Measured measured;
  if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
    // largest peak of all children so far, and one hungry command would then mark each later one.
    wait4(pid, &status, 0, &usage);
    // A child killed by a signal or ending with a nonzero code leaves `measured` at its defaults,
    // so a quick failure can't pass for a quick run.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      measured.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
      measured.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024;  // kilobytes on Linux
    }
  }
  posix_spawn_file_actions_destroy(&files);
  return measured;
}

// The median time of kRounds runs of `work`, which says whether it succeeded (else -1).
double MedianSeconds(const std::function<bool()>& work) {
  std::vector<double> seconds;
  for (int round = 0; round < kRounds; ++round) {
    QElapsedTimer timer;
    timer.start();
    if (!work()) {
      // One failed round voids the whole figure; a median of the rounds left would hide the
      // failure.
      return -1;
    }
    seconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
  return Quantile(seconds, 0.5);
}

// Time and memory are summed up differently: the median of the times, but the highest of the
// peaks, as a memory budget must hold in each run. Runs of 2.0, 2.6 and 2.1 s with peaks of 40, 44
// and 41 MB give 2.1 s and 44 MB. A failed round is returned as it is, with its negative time.
Measured MedianCompanion(const QStringList& arguments, const QString& output) {
  std::vector<double> seconds;
  Measured worst;
  for (int round = 0; round < kRounds; ++round) {
    const Measured run = Companion(arguments, output);
    if (run.seconds < 0) {
      return run;
    }
    seconds.push_back(run.seconds);
    worst.peak_mb = std::max(worst.peak_mb, run.peak_mb);
  }
  worst.seconds = Quantile(seconds, 0.5);
  return worst;
}

// One of the companion's commands and the SQL that does the same work in the database.
struct Report {
  std::string name;
  QStringList command;
  // Run one after another and timed together, since one command may need the work of several
  // queries.
  std::vector<std::string> reference;
};

// The companion's time against the database's for the same work, and its memory.
void CompareWithTheDatabase(const std::string& where, const Report& report,
                            const QStringList& source, const QString& output,
                            const std::function<bool(const std::string&)>& query) {
  const double database = MedianSeconds([&] {
    // all_of stops at the first query that fails, and MedianSeconds then gives -1.
    return std::all_of(report.reference.begin(), report.reference.end(), query);
  });
  const Measured companion = MedianCompanion(source + report.command, output);
  // Means something only when both times are positive. If the database failed, 2 s / -1 s is -2,
  // which is below the budget, so the verdict below tests both times as well as the ratio.
  const double ratio = companion.seconds / database;
  TableRow("8. record, " + where + ": " + report.name,
           Format("%.2f s, %.2fx the database's %.2f s", companion.seconds, ratio, database) +
               Format(", %.0f MB", companion.peak_mb),
           Format("<= %.1fx, <= %.0f MB", kRatioBudget, kMemoryBudgetMb),
           companion.seconds >= 0 && database > 0 && ratio <= kRatioBudget &&
               companion.peak_mb <= kMemoryBudgetMb);
}

// A day's export is over before the companion's start-up is: its memory is the budget.
void ExportOneDay(const std::string& where, const QStringList& source, const QString& output,
                  const std::function<bool(const std::string&)>& query) {
  // Both ends of the range are this day, and the query picks it by the first ten characters of
  // started_local, so the day is the station's local one and not the UTC one.
  constexpr char kDay[] = "2026-06-15";
  const double database = MedianSeconds([&] {
    return query(std::string("SELECT ") + kUnitColumns +
                 " FROM units WHERE substr(started_local, 1, 10) = '" + kDay +
                 "' ORDER BY started_utc, id");
  });
  const Measured companion =
      MedianCompanion(source + QStringList{"export", "--from", kDay, "--to", kDay}, output);
  TableRow("8. record, " + where + ": export of one day",
           Format("%.2f s (the database's %.2f s)", companion.seconds, database) +
               Format(", %.0f MB", companion.peak_mb),
           Format("<= %.0f MB", kMemoryBudgetMb),
           companion.seconds >= 0 && database >= 0 && companion.peak_mb <= kMemoryBudgetMb);
}

void ExportWholeYear(const std::string& where, long units, const QStringList& source,
                     const QString& output, const std::function<bool()>& database_export) {
  const double database = MedianSeconds(database_export);
  const Measured companion = MedianCompanion(source + QStringList{"export"}, output);
  // Counts the companion's start-up as export time. At the budget, 1 000 000 units may take 10 s
  // and 50 000 units half a second. The database's time is shown for comparison and isn't judged.
  const double rate = static_cast<double>(units) / companion.seconds;
  TableRow("8. record, " + where + ": export of the whole year",
           Format("%.0f units/s (%.2f s; the database's own CSV %.2f s)", rate, companion.seconds,
                  database) +
               Format(", %.0f MB", companion.peak_mb),
           Format(">= %.0f units/s, <= %.0f MB", kExportBudget, kMemoryBudgetMb),
           companion.seconds >= 0 && rate >= kExportBudget && companion.peak_mb <= kMemoryBudgetMb);
}

// The search goes on behind the inserted text, so a replacement that contains the mark is not
// replaced again. The mark must not be empty: it would be found at each position and the loop
// would not end.
std::string Replaced(std::string text, const std::string& mark, const std::string& by) {
  for (std::size_t at = text.find(mark); at != std::string::npos;
       at = text.find(mark, at + by.size())) {
    text.replace(at, mark.size(), by);
  }
  return text;
}

// ---- PostgreSQL: the line's year ----

// The line's year: kLineFill in line_fill.h.

// The same figures as the companion's, in the plain SQL one would type into psql: KEYS is the
// grouping (day, or day and station).
constexpr char kLineFigures[] = R"sql(
WITH u AS (SELECT substr(started_local, 1, 10) AS day, station, verdict, sn, id, started_utc,
                  extract(epoch FROM ended_utc::timestamptz - started_utc::timestamptz) AS seconds
           FROM units),
     r AS (SELECT *, sn <> '' AND row_number() OVER w = 1 AS first,
                  last_value(verdict) OVER w AS latest FROM u
           WINDOW w AS (PARTITION BY sn ORDER BY started_utc, id
                        ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING))
SELECT KEYS, count(*), count(*) FILTER (WHERE verdict = 'PASS'),
       count(*) FILTER (WHERE verdict = 'FAIL'), count(*) FILTER (WHERE sn = ''),
       count(*) FILTER (WHERE first), count(*) FILTER (WHERE first AND verdict = 'PASS'),
       count(*) FILTER (WHERE first AND latest = 'PASS'),
       percentile_cont(ARRAY[0.5, 0.9]) WITHIN GROUP (ORDER BY seconds)
         FILTER (WHERE verdict <> 'none')
FROM r GROUP BY KEYS
)sql";
// An error text such as 'TFTP timeout', 'done=0', each closed by a newline, splits into three
// pieces, the last one empty. The WHERE drops the 'done=' line and the empty piece, so only the
// failure itself is counted. row_number gives tied lines different places, so a group yields at
// most three rows, and which of the tied lines makes it is left open.
constexpr char kLineTopFailures[] = R"sql(
SELECT * FROM (SELECT KEYS, line, count(*),
                      row_number() OVER (PARTITION BY KEYS ORDER BY count(*) DESC) AS place
               FROM (SELECT substr(started_local, 1, 10) AS day, station,
                            regexp_split_to_table(errors, E'\n') AS line
                     FROM units WHERE verdict = 'FAIL') lines
               WHERE line <> '' AND line NOT LIKE 'done=%' GROUP BY KEYS, line) placed
WHERE place <= 3
)sql";
// The same split and filter as for the top failures, but over the whole record at once and with no
// limit on places. It has no KEYS mark, so it runs as it stands.
constexpr char kLinePareto[] = R"sql(
SELECT line, count(*) FROM (SELECT regexp_split_to_table(errors, E'\n') AS line FROM units
                            WHERE verdict = 'FAIL') lines
WHERE line <> '' AND line NOT LIKE 'done=%' GROUP BY line
)sql";
// Counts units in steps of two seconds: the fill's first unit takes 18.037 s and falls in step 9,
// which holds 18 s up to but not including 20 s. Units without a verdict are left out.
constexpr char kLineTimes[] = R"sql(
SELECT floor(extract(epoch FROM ended_utc::timestamptz - started_utc::timestamptz) / 2), count(*)
FROM units WHERE verdict <> 'none' GROUP BY 1
)sql";
// Runs on both databases, so it has to keep to SQL that both understand. Only passed units count:
// one that failed and then passed on a retest is no duplicate. On the line, the batches give the
// same MAC to all their units, 160 passed ones in each of 20 batches, and those 3200 come out as a
// single row.
constexpr char kDuplicateValues[] = R"sql(
SELECT mac FROM units WHERE verdict = 'PASS' GROUP BY mac HAVING count(*) > 1
UNION ALL
SELECT sn FROM units WHERE verdict = 'PASS' GROUP BY sn HAVING count(*) > 1
)sql";
// What summary printed before it had yields: counts and the median per day.
constexpr char kPlainCounts[] = R"sql(
SELECT substr(started_local, 1, 10), count(*), count(*) FILTER (WHERE verdict = 'PASS'),
       count(*) FILTER (WHERE verdict = 'FAIL'),
       percentile_cont(0.5) WITHIN GROUP (ORDER BY elapsed_seconds)
FROM units GROUP BY 1
)sql";

// The database's own queries for the reports' work, in its dialect.
struct Dialect {
  // This and top_failures are templates: they hold the mark KEYS and must go through Keyed before
  // they can run. pareto and times are complete queries.
  const char* figures;
  const char* top_failures;
  const char* pareto;
  const char* times;
};

// Fills in each KEYS of a template, in the select list, the partitions and the GROUP BY alike, so
// that they can't disagree.
std::string Keyed(const char* sql, bool by_station) {
  return Replaced(sql, "KEYS", by_station ? "day, station" : "day");
}

// Pairs each command with its reference queries. The HTML report is set against four, as it is
// compared with figures by day and by day and station, the failure lines and the times. The page
// goes to `page`, while whatever the command prints goes to the output file.
std::vector<Report> Reports(const QString& page, const Dialect& sql) {
  return {
      {"summary", {"summary"}, {Keyed(sql.figures, false), Keyed(sql.top_failures, false)}},
      {"summary --by station",
       {"summary", "--by", "station"},
       {Keyed(sql.figures, true), Keyed(sql.top_failures, true)}},
      {"duplicates", {"duplicates"}, {kDuplicateValues}},
      {"report --html",
       {"report", "--html", page},
       {Keyed(sql.figures, false), Keyed(sql.figures, true), sql.pareto, sql.times}},
  };
}

// Every command over the units of `source`, beside `query` running the database's own.
void MeasureAll(const std::string& where, long units, const QStringList& source,
                const QString& folder, const Dialect& dialect,
                const std::function<bool(const std::string&)>& query,
                const std::function<bool()>& database_export) {
  // Shared by all commands in turn; each run truncates it, so nothing needs to be cleared between
  // them.
  const QString output = folder + "/output";
  for (const Report& report : Reports(folder + "/report.html", dialect)) {
    CompareWithTheDatabase(where, report, source, output, query);
  }
  ExportOneDay(where, source, output, query);
  ExportWholeYear(where, units, source, output, database_export);
}

// PQexec collects the whole result in this process before it returns, so the time covers the
// transfer of all rows, and the memory they take is not in the companion's peak. A statement
// without rows, such as VACUUM, ends in PGRES_COMMAND_OK, hence the two accepted states. A null
// result reads as a fatal error and gives false.
bool PgQuery(PGconn* connection, const std::string& sql) {
  PGresult* result = PQexec(connection, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  PQclear(result);
  return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
}

// The database writing the units as CSV itself (COPY), read and dropped here.
bool PgCopyOut(PGconn* connection) {
  const std::string sql = std::string("COPY (SELECT ") + kUnitColumns +
                          " FROM units ORDER BY started_utc, id) TO STDOUT WITH (FORMAT csv)";
  PGresult* started = PQexec(connection, sql.c_str());
  const bool copying = PQresultStatus(started) == PGRES_COPY_OUT;
  PQclear(started);
  if (!copying) {
    return false;
  }
  char* line = nullptr;
  // Each call hands over one row in a buffer that the caller must free. The loop ends on -1 for
  // the end of the data and on -2 for an error alike, so it can't tell whether the copy succeeded;
  // the results read below do.
  while (PQgetCopyData(connection, &line, 0) > 0) {
    PQfreemem(line);
  }
  bool ok = true;
  // Reading until null is required: libpq takes no new command on this connection before the last
  // one's results are used up, and the next round runs the same COPY again.
  while (PGresult* result = PQgetResult(connection)) {
    ok = ok && PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
  }
  return ok;
}

// False when it could not do its work (no server, or its units not filled).
bool LineYear(const QTemporaryDir& folder) {
  const long units = qEnvironmentVariableIsSet("QRMX_BENCH_LINE_UNITS")
                         ? qEnvironmentVariable("QRMX_BENCH_LINE_UNITS").toLong()
                         : 1000000;
  const std::string where = Format("%.0f units in PostgreSQL", static_cast<double>(units));
  PostgresCluster cluster;
  std::string error;
  std::unique_ptr<line::LineStore> owner;
  // If the server doesn't start, `owner` stays null, and the one test below covers that as well as
  // a refused connection.
  if (cluster.initialised() && cluster.Start()) {
    owner = line::LineStore::Connect(cluster.conninfo(), {.read_only = false}, error);
  }
  // The schema has to be in place before the fill, which inserts into `units` and relies on the
  // tables being there.
  if (!owner || !owner->UpgradeSchema(error)) {
    TableRow("8. record, " + where, "no server: " + error, "", false);
    return false;
  }
  // Declared after the cluster, so it is destroyed, and the connection closed, before the cluster
  // goes.
  std::unique_ptr<PGconn, decltype(&PQfinish)> connection(
      PQconnectdb(cluster.conninfo().c_str()), &PQfinish);
  const std::string count = std::to_string(units);
  // Sent as text with no types given, so the server takes them from the SQL around each parameter.
  // The array holds bare pointers: `count` must live until the call is over.
  const char* values[] = {count.c_str(), "2026-01-01"};
  QElapsedTimer filling;
  filling.start();
  PGresult* filled =
      PQexecParams(connection.get(), kLineFill, 2, nullptr, values, nullptr, nullptr, 0);
  // VACUUM can't run inside a transaction block, so it is a statement of its own after the fill
  // has committed. It gives the planner statistics for the new rows before anything is timed, and
  // it is skipped if the fill failed.
  const bool ok = PQresultStatus(filled) == PGRES_COMMAND_OK &&
                  PgQuery(connection.get(), "VACUUM ANALYZE units");
  if (!ok) {
    std::fprintf(stderr, "the fill failed: %s\n", PQresultErrorMessage(filled));
  }
  // Comes after the message is printed, because the text of PQresultErrorMessage belongs to the
  // result.
  PQclear(filled);
  if (!ok) {
    TableRow("8. record, " + where, "could not fill", "", false);
    return false;
  }
  std::fprintf(stderr, "filled %ld units in %.0f s\n", units,
               static_cast<double>(filling.elapsed()) / 1000);

  // A station's batches arriving on the year's last day, each its own statement as the
  // station sends them: what the line keeps of each unit as it arrives is in its cost.
  std::vector<double> batches;
  // The upper bound for the serial numbers of retests, which kLineBatch takes modulo this value
  // plus one. With 1 000 000 units, batch 1 and i = 2 give (2 * 7919 + 104729) % 1000000 + 1 =
  // 120568.
  const std::string held = std::to_string(units);
  for (int batch = 0; batch < kBatches; ++batch) {
    // Sets the batches apart: it is part of each id, such as batch1-2, and moves the start by 200
    // s. Batch 0 runs from 12:00:01 to 12:03:20, and batch 1 goes on at 12:03:21.
    const std::string number = std::to_string(batch);
    const char* batch_values[] = {number.c_str(), held.c_str(), "2026-12-31"};
    QElapsedTimer took;
    took.start();
    // With no transaction open, each call commits by itself, so the time of the commit is in the
    // figure.
    PGresult* added =
        PQexecParams(connection.get(), kLineBatch, 3, nullptr, batch_values, nullptr, nullptr, 0);
    const bool taken = PQresultStatus(added) == PGRES_COMMAND_OK;
    if (!taken) {
      std::fprintf(stderr, "a batch failed: %s\n", PQresultErrorMessage(added));
    }
    PQclear(added);
    if (!taken) {
      TableRow("8. record, " + where + ": a station's batch of 200 units", "could not add", "",
               false);
      return false;
    }
    batches.push_back(static_cast<double>(took.nsecsElapsed()) / 1e6);
  }
  TableRow("8. record, " + where + ": a station's batch of 200 units, half of them retests",
           Format("%.1f ms (median of %.0f; slowest %.1f ms)", Quantile(batches, 0.5), kBatches,
                  *std::max_element(batches.begin(), batches.end())),
           "", true);

  // What the line kept as the units arrived is what a count from scratch of them finds.
  std::string differ;
  for (const auto& [name, kept, counted] :
       {std::tuple{"serial numbers", kKept, kFromScratch},
        std::tuple{"figures", kFiguresKept, kFiguresFromScratch},
        std::tuple{"failures", kFailuresKept, kFailuresFromScratch},
        std::tuple{"times", kTimesKept, kTimesFromScratch}}) {
    PGresult* same =
        PQexec(connection.get(),
               (std::string("SELECT ((") + kept + ") = (" + counted + "))::text").c_str());
    // The cast to text makes a match read as "true". If either side is null the comparison is null
    // too, and PQgetvalue gives an empty string, so a missing figure counts as a difference. The
    // value is read only after the status and the row count are known to be good.
    if (PQresultStatus(same) != PGRES_TUPLES_OK || PQntuples(same) != 1 ||
        std::string(PQgetvalue(same, 0, 0)) != "true") {
      // Collects each part that differs instead of stopping at the first, so one run names them
      // all.
      differ += std::string(differ.empty() ? "" : ", ") + name;
    }
    PQclear(same);
  }
  TableRow("8. record, " + where +
               ": what the line kept as units arrived, against a count from "
               "scratch",
           differ.empty() ? "identical" : "differ: " + differ, "identical", differ.empty());
  // Ends before the reports are timed: there is no point in measuring them over kept figures that
  // are wrong.
  if (!differ.empty()) {
    return false;
  }

  const auto query = [&](const std::string& sql) { return PgQuery(connection.get(), sql); };
  MeasureAll(where, units, {"--line", QString::fromStdString(cluster.conninfo())}, folder.path(),
             {kLineFigures, kLineTopFailures, kLinePareto, kLineTimes}, query,
             [&] { return PgCopyOut(connection.get()); });
  // A day's and a month's reports, by station, each within the second a person waits for.
  for (const auto& [range, from, to] : {std::tuple{"a day", "2026-06-15", "2026-06-15"},
                                        std::tuple{"a month", "2026-06-01", "2026-06-30"}}) {
    const Measured taken = MedianCompanion(
        {"--line", QString::fromStdString(cluster.conninfo()), "summary", "--by", "station",
         "--from", from, "--to", to},
        folder.filePath("range.txt"));
    TableRow("8. record, " + where + ": summary --by station of " + range,
             Format("%.2f s, %.0f MB", taken.seconds, taken.peak_mb), "<= 1 s, <= 64 MB",
             taken.seconds >= 0 && taken.seconds <= 1 && taken.peak_mb <= kMemoryBudgetMb);
  }
  // Shown for comparison, with no budget: the row passes as long as the query runs.
  const double plain = MedianSeconds([&] { return query(kPlainCounts); });
  TableRow("8. record, " + where + ": (the database's counts and median per day, no yields)",
           Format("%.2f s", plain), "", plain >= 0);
  return true;
}

// ---- SQLite: one station's year ----

constexpr char kStationFill[] = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000),
g AS (SELECT i, julianday('2026-01-01 06:00') + (i - 1) * 365 / 50000
                  + ((i - 1) * 365 % 50000) * 57600.0 / 50000 / 86400 AS local_start,
             (18000 + i * 37 % 22000) / 86400000.0 AS took,
             CASE WHEN i % 10 = 4 THEN i - 1 WHEN i % 5000 = 0 THEN i - 2 ELSE i END AS serial,
             CASE WHEN i % 97 = 5 THEN 'none' WHEN i % 10 = 3 OR i % 50 = 4 THEN 'FAIL'
                  ELSE 'PASS' END AS verdict
      FROM n)
INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, mac, sn,
                   identity_command, verdict, ended_by, errors, elapsed_seconds, transcript)
SELECT 'u' || i, 'line1-station7/COM3',
       strftime('%Y-%m-%dT%H:%M:%fZ', local_start - 8 / 24.0),
       strftime('%Y-%m-%dT%H:%M:%f+08:00', local_start),
       strftime('%Y-%m-%dT%H:%M:%fZ', local_start + took - 8 / 24.0),
       strftime('%Y-%m-%dT%H:%M:%f+08:00', local_start + took),
       printf('00:00:00:%02X:%02X:%02X', serial / 65536, serial / 256 % 256, serial % 256),
       printf('QRMX%010d', serial), CAST('setmac ' || serial || ' 40592613' AS BLOB),
       verdict, CASE WHEN verdict = 'none' THEN 'window closed' ELSE 'verdict' END,
       CASE WHEN verdict <> 'FAIL' THEN ''
            ELSE CASE i / 7 % 6 WHEN 0 THEN 'run firmware_upd未完成' WHEN 1 THEN '升级uboot失败'
                                WHEN 2 THEN 'TFTP timeout' WHEN 3 THEN 'MAC write refused'
                                WHEN 4 THEN 'no prompt after reset' ELSE 'bad checksum' END
                 || char(10) || 'done=0' || char(10) END,
       CAST(took * 86400 AS INTEGER) - 8, CAST(hex(zeroblob(192)) AS BLOB)
FROM g
)sql";

// As in PostgreSQL, with SQLite's own means: no percentile function (the rows at the half and
// at nine tenths) and no splitting of text (the first line of the error list).
constexpr char kStationFigures[] = R"sql(
WITH u AS (SELECT substr(started_local, 1, 10) AS day, station, verdict, sn, id, started_utc,
                  (julianday(ended_utc) - julianday(started_utc)) * 86400 AS seconds FROM units),
     r AS (SELECT *, sn <> '' AND row_number() OVER w = 1 AS first,
                  last_value(verdict) OVER w AS latest,
                  row_number() OVER (PARTITION BY KEYS ORDER BY seconds) AS k,
                  count(*) OVER (PARTITION BY KEYS) AS n
           FROM u WINDOW w AS (PARTITION BY sn ORDER BY started_utc, id
                               ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING))
SELECT KEYS, count(*), sum(verdict = 'PASS'), sum(verdict = 'FAIL'), sum(sn = ''), sum(first),
       sum(first AND verdict = 'PASS'), sum(first AND latest = 'PASS'),
       max(CASE WHEN k = n / 2 THEN seconds END), max(CASE WHEN k = n * 9 / 10 THEN seconds END)
FROM r GROUP BY KEYS
)sql";
// Takes the text before the first newline: in 'TFTP timeout' followed by 'done=0' the newline is
// character 13, so 12 characters are kept. The 'done=' line needs no filter here, as the fill puts
// it second in each error text.
constexpr char kStationTopFailures[] = R"sql(
SELECT * FROM (SELECT KEYS, line, count(*),
                      row_number() OVER (PARTITION BY KEYS ORDER BY count(*) DESC) AS place
               FROM (SELECT substr(started_local, 1, 10) AS day, station,
                            substr(errors, 1, instr(errors, char(10)) - 1) AS line
                     FROM units WHERE verdict = 'FAIL')
               GROUP BY KEYS, line)
WHERE place <= 3
)sql";
constexpr char kStationPareto[] = R"sql(
SELECT substr(errors, 1, instr(errors, char(10)) - 1) AS line, count(*) FROM units
WHERE verdict = 'FAIL' GROUP BY line
)sql";
// julianday counts in days, and 43200 is half of the seconds in a day, so the product is the
// number of two-second steps, as in kLineTimes. CAST cuts towards zero, which equals floor for
// these positive durations.
constexpr char kStationTimes[] = R"sql(
SELECT CAST((julianday(ended_utc) - julianday(started_utc)) * 43200 AS INTEGER), count(*)
FROM units WHERE verdict <> 'none' GROUP BY 1
)sql";

bool SqliteQuery(sqlite3* database, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  // Compiles only the first statement of the text, so each call must pass just one. On an error no
  // statement is made, and there is nothing to finalize.
  if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", sqlite3_errmsg(database));
    return false;
  }
  int status = SQLITE_ROW;
  // SQLite works out rows as they are asked for, so stepping to the end is what makes it do the
  // work. An INSERT or ANALYZE without rows to return leaves the loop at its first step.
  while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      sqlite3_column_text(statement, column);  // each value read out, as a client would
    }
  }
  sqlite3_finalize(statement);
  // Any end other than SQLITE_DONE, such as a full disk or a locked file, is a failure.
  return status == SQLITE_DONE;
}

// False when it could not fill its record.
bool StationYear(const QTemporaryDir& folder) {
  // Must equal the 50000 written into kStationFill: it is used for the export rate only, and
  // changing one without the other would falsify that figure.
  constexpr long kUnits = 50000;
  const std::string where = "50 000 units in a station's SQLite";
  const std::string path = folder.filePath("station.sqlite").toStdString();
  {
    record::StoreError error;
    // Opened for writing so that the store sets up the file, as the fill below expects `units` to
    // exist. The enclosing block closes the store again before the plain connection opens the same
    // file.
    auto store = record::StationStore::Open(path, record::StationStore::Mode::kWrite, error);
    if (!store) {
      TableRow("8. record, " + where, "no database: " + error.message, "", false);
      return false;
    }
  }
  sqlite3* opened = nullptr;
  sqlite3_open(path.c_str(), &opened);
  // sqlite3_open normally gives a handle even when it fails, and that must be closed too. Its
  // failure shows up in the first query, so the return value isn't tested separately.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> database(opened, &sqlite3_close);
  if (!SqliteQuery(database.get(), kStationFill) || !SqliteQuery(database.get(), "ANALYZE")) {
    TableRow("8. record, " + where, "could not fill", "", false);
    return false;
  }
  const auto query = [&](const std::string& sql) { return SqliteQuery(database.get(), sql); };
  // The companion opens the same file while this connection stays open. SqliteQuery finalizes its
  // statements, so no read lock is left over from here when the companion starts.
  MeasureAll(where, kUnits, {"--database", QString::fromStdString(path)}, folder.path(),
             {kStationFigures, kStationTopFailures, kStationPareto, kStationTimes}, query, [&] {
               return query(std::string("SELECT ") + kUnitColumns +
                            " FROM units ORDER BY started_utc, id");
             });
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QTemporaryDir folder;
  // Both results are stored before they are combined, so the PostgreSQL part still runs and prints
  // its rows when the SQLite part failed. They can share the folder because they run one after the
  // other.
  const bool station = StationYear(folder);
  const bool line = LineYear(folder);
  // A figure that could not be measured is no figure: the benchmark failed.
  return station && line ? 0 : 1;
}
