#include "record/station_store.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QDateTime>
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string_view>
#include <tuple>

#include "record/files.h"
#include "record/report_sql.h"
#include "record/schema.h"
#include "record/transaction.h"
#include "record/unit_columns.h"

namespace record {

namespace {

std::string Message(sqlite3* database) {
  return database != nullptr ? sqlite3_errmsg(database) : "out of memory";
}

StoreFault FaultOf(int code) {
  switch (code & 0xFF) {
    case SQLITE_CONSTRAINT:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
      return StoreFault::kRefused;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return StoreFault::kDamaged;
    default:
      return StoreFault::kAway;
  }
}

// A prepared statement, finalised when it goes. The first failure to bind a value is kept, so
// that a value SQLite refuses (one past its length limit) is reported as such.
class Statement {
 public:
  Statement(sqlite3* database, const std::string& sql) {
    prepared_ = sqlite3_prepare_v2(database, sql.c_str(), -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_OK, or why the statement could not be prepared or a value bound.
  int result() const { return prepared_ != SQLITE_OK ? prepared_ : bound_; }
  sqlite3_stmt* get() const { return statement_; }

  void Text(int index, const std::string& text) {
    Bound(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
  }
  void Blob(int index, const std::optional<std::string>& bytes) {
    Bound(bytes ? sqlite3_bind_blob64(statement_, index, bytes->data(), bytes->size(),
                                      SQLITE_TRANSIENT)
                : sqlite3_bind_null(statement_, index));
  }
  void Integer(int index, std::int64_t value) {
    Bound(sqlite3_bind_int64(statement_, index, value));
  }
  std::string Column(int index) const {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, index));
    return bytes != nullptr
               ? std::string(bytes,
                             static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)))
               : std::string();
  }

 private:
  void Bound(int result) {
    if (bound_ == SQLITE_OK) {
      bound_ = result;
    }
  }

  sqlite3_stmt* statement_ = nullptr;
  int prepared_ = SQLITE_OK;
  int bound_ = SQLITE_OK;
};

// A row's cells as the unit's columns read them (see ReadUnit).
class RowCells {
 public:
  explicit RowCells(const Statement& row) : row_(row) {}
  std::string Bytes(int index) const { return row_.Column(index); }
  bool IsNull(int index) const { return sqlite3_column_type(row_.get(), index) == SQLITE_NULL; }
  std::int64_t Integer(int index) const { return sqlite3_column_int64(row_.get(), index); }

 private:
  const Statement& row_;
};

UnitRecord RowOf(const Statement& row, std::size_t columns = kListedColumns) {
  return ReadUnit(RowCells(row), columns);
}

// A statement's parameters as the unit's columns bind them (see BindUnit), from the first on.
class StatementCells {
 public:
  explicit StatementCells(Statement& statement) : statement_(statement) {}
  void Text(int index, const std::string& text) { statement_.Text(index + 1, text); }
  void Bytes(int index, const std::optional<std::string>& bytes) {
    statement_.Blob(index + 1, bytes);
  }
  void Integer(int index, std::int64_t number) { statement_.Integer(index + 1, number); }

 private:
  Statement& statement_;
};

// Runs a query and hands each row on until `row` returns false; SQLITE_OK, or the failure's
// code with its message in `error`.
int EachRow(sqlite3* database, const std::string& sql, const std::function<void(Statement&)>& bind,
            const std::function<bool(const Statement&)>& row, std::string& error) {
  Statement statement(database, sql);
  if (statement.result() == SQLITE_OK) {
    bind(statement);
  }
  if (statement.result() != SQLITE_OK) {
    error = sqlite3_errstr(statement.result());
    return statement.result();
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    if (!row(statement)) {
      return SQLITE_OK;
    }
  }
  if (step != SQLITE_DONE) {
    error = Message(database);
    return step;
  }
  return SQLITE_OK;
}

void NoValues(Statement&) {}

// A filter's conditions as SQL with ? parameters, and the values that go in them.
struct Where {
  std::string sql = "1";
  std::vector<std::string> values;
  std::function<void(Statement&)> Binder() const {
    return [this](Statement& statement) {
      for (std::size_t i = 0; i < values.size(); ++i) {
        statement.Text(static_cast<int>(i) + 1, values[i]);
      }
    };
  }
};

Where WhereOf(const UnitFilter& filter) {
  Where where;
  for (const FilterCondition& condition : FilterConditions(filter)) {
    // numbered, so that SQL that repeats the condition takes the same value again
    where.sql.append(" AND ").append(condition.sql).append("?").append(
        std::to_string(where.values.size() + 1));
    where.values.push_back(condition.value);
  }
  return where;
}

constexpr char kUnitMilliseconds[] =
    "CAST(round((julianday(ended_utc) - julianday(started_utc)) * 86400000) AS INTEGER)";

std::string Unchanged(const std::string& aggregate) {
  return aggregate;
}

constexpr SummaryDialect kSummaryDialect{kUnitMilliseconds, Unchanged, "", ""};

// The units the percentiles and the times take: each with its verdict, day (and station) and
// its time from start to end in milliseconds.
std::string UnitRowsSql(const std::string& where, bool by_station) {
  return std::string("SELECT verdict, substr(started_local, 1, 10) AS day, ") +
         (by_station ? "station, " : "") + kUnitMilliseconds + " AS ms FROM units WHERE " + where;
}

// Per group, of the units with a verdict, for the median and the 90th percentile each: the
// times of the two units around p of the way through and the share between them, as
// PostgreSQL's percentile_cont takes them (SQLite has no such function).
std::string PercentilesSql(const std::string& unit_rows, const std::string& keys) {
  std::string sql = "WITH t AS (SELECT " + keys + ", ms, row_number() OVER (PARTITION BY " + keys +
                    " ORDER BY ms) - 1 AS k, count(*) OVER (PARTITION BY " + keys +
                    ") AS n FROM (" + unit_rows + ") WHERE verdict <> 'none') SELECT " + keys;
  for (const char* p : {"0.5", "0.9"}) {
    const std::string position = std::string("(n - 1) * ") + p;
    const std::string below = "CAST(" + position + " AS INTEGER)";
    sql += ", sum(CASE WHEN k = " + below + " THEN ms END), sum(CASE WHEN k = min(" + below +
           " + 1, n - 1) THEN ms END), max(" + position + " - " + below + ")";
  }
  return sql + " FROM t GROUP BY " + keys;
}

double Interpolated(const Statement& row, int column) {
  const double below = sqlite3_column_double(row.get(), column);
  const double above = sqlite3_column_double(row.get(), column + 1);
  return (below + sqlite3_column_double(row.get(), column + 2) * (above - below)) / 1000.0;
}

// Per group, the most frequent lines of the failed units' error lists, but the "done=" lines.
std::string FailuresSql(const std::string& where, bool by_station) {
  const std::string keys = by_station ? "day, station" : "day";
  const std::string key_columns =
      std::string("substr(started_local, 1, 10) AS day") + (by_station ? ", station" : "");
  return "WITH RECURSIVE lines(" + keys + ", line, rest) AS (SELECT " + key_columns +
         ", NULL, errors || char(10) FROM units WHERE verdict = 'FAIL' AND " + where +
         " UNION ALL SELECT " + keys +
         ", substr(rest, 1, instr(rest, char(10)) - 1), substr(rest, instr(rest, char(10)) + 1) "
         "FROM lines WHERE instr(rest, char(10)) > 0), counted AS (SELECT " + keys +
         ", line, count(*) AS times FROM lines WHERE line <> '' AND substr(line, 1, 5) <> "
         "'done=' GROUP BY " + keys + ", line), placed AS (SELECT *, row_number() OVER "
         "(PARTITION BY " + keys + " ORDER BY times DESC, line) AS place FROM counted) SELECT " +
         keys + ", line, times FROM placed WHERE place <= " + std::to_string(kTopFailures) +
         " ORDER BY " + keys + ", place";
}

// Each unit of a MAC or SN that passed in more than one unit, by field and value, oldest first,
// each found through its index.
const std::string kDuplicatesSql = std::string(kPassedTwiceSql) + R"sql(
SELECT field, value, id FROM twice JOIN units
  ON verdict = 'PASS' AND (field = 'MAC' AND mac = value OR field = 'SN' AND sn = value)
ORDER BY field, value, started_utc, id
)sql";

}  // namespace

StationStore::~StationStore() {
  sqlite3_close(database_);
  if (!reading_.private_copy.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(reading_.private_copy, ignored);
  }
}

std::unique_ptr<StationStore> StationStore::Open(const std::string& path, Mode mode,
                                               StoreError& error) {
  if (mode != Mode::kRead) {
    const int flags =
        mode == Mode::kWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE;
    return OpenFile(path, flags, nullptr, mode, error);
  }
  // The files beside the database may change between the look at them and the open (the tool
  // starting or closing): the open then fails, makes nothing, and is planned again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ReadOnlyOpening opening;
    if (!PlanReadOnlyOpen(path, opening, error.message)) {
      error.fault = StoreFault::kAway;
    } else if (auto store = OpenFile(opening.name, opening.flags, opening.vfs, mode, error)) {
      store->path_ = path;
      store->reading_ = std::move(opening);
      return store;
    }
    if (!opening.private_copy.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(opening.private_copy, ignored);
    }
    if (error.fault != StoreFault::kAway) {
      return nullptr;
    }
  }
  return nullptr;
}

std::unique_ptr<StationStore> StationStore::OpenFile(const std::string& name, int flags,
                                                   const char* vfs, Mode mode, StoreError& error) {
  sqlite3* database = nullptr;
  const int opened = sqlite3_open_v2(name.c_str(), &database, flags, vfs);
  if (opened != SQLITE_OK) {
    error = {FaultOf(opened), Message(database)};
    sqlite3_close(database);
    return nullptr;
  }
  sqlite3_extended_result_codes(database, 1);
  std::unique_ptr<StationStore> store(new StationStore(database));
  // A locked database is waited for a moment (the companion reading, another writer) rather
  // than failed at once.
  store->WaitForLocks(2000);
  // The schema is looked at first: a file that is not a record is left exactly as it was.
  if (!store->CheckSchema(mode, error) ||
      (mode == Mode::kWrite && !store->Execute("PRAGMA journal_mode = WAL", error)) ||
      (mode != Mode::kRead && !store->Execute("PRAGMA synchronous = FULL", error))) {
    return nullptr;
  }
  if (mode == Mode::kWrite) {
    // SQLite makes its log and the log's index as open as the database.
    for (const char* beside : {"", "-wal", "-shm"}) {
      KeepToUserAndGroup(name + beside);
    }
  }
  return store;
}

bool StationStore::SnapshotHeld() {
  return !reading_.immutable || MarkOf(PathOf(path_)) == reading_.immutable;
}

void StationStore::WaitForLocks(int milliseconds) {
  sqlite3_busy_timeout(database_, milliseconds);
}

void StationStore::LimitLength(int bytes) {
  sqlite3_limit(database_, SQLITE_LIMIT_LENGTH, bytes);
}

// A file without tables becomes a record (when writing); a record of this version or an older
// one is one, brought up to date when writing; anything else is another database.
bool StationStore::CheckSchema(Mode mode, StoreError& error) {
  std::vector<std::string> tables;
  std::vector<std::string> columns;
  int version = 0;
  std::string message;
  const auto names = [](std::vector<std::string>& into) {
    return [&into](const Statement& row) {
      into.push_back(row.Column(0));
      return true;
    };
  };
  int result = EachRow(database_, "SELECT name FROM sqlite_master WHERE type = 'table'", NoValues,
                       names(tables), message);
  if (result == SQLITE_OK) {
    result = EachRow(database_, "SELECT name FROM pragma_table_info('units')", NoValues,
                     names(columns), message);
  }
  if (result == SQLITE_OK) {
    result = EachRow(
        database_, "PRAGMA user_version", NoValues,
        [&](const Statement& row) {
          version = sqlite3_column_int(row.get(), 0);
          return false;
        },
        message);
  }
  if (result != SQLITE_OK) {
    error = {FaultOf(result), "not a production record: " + message};
    return false;
  }
  const bool empty = tables.empty() && columns.empty();
  if (version == 0 && !empty) {
    version = StationVersionByColumns(columns);
  }
  const int latest = static_cast<int>(StationMigrations().size());
  if ((empty && mode == Mode::kWrite) || (version >= 1 && version <= latest)) {
    version_ = version;
    return mode != Mode::kWrite || Migrate(error);
  }
  if (version > latest) {
    error = {StoreFault::kNewer, "a record of version " + std::to_string(version) +
                                     ", newer than this tool's " + std::to_string(latest)};
    return false;
  }
  std::string shape = "no table of units";
  if (!columns.empty()) {
    shape = "its units have the columns";
    for (const std::string& column : columns) {
      shape += (&column == &columns.front() ? " " : ", ") + column;
    }
  }
  error = {StoreFault::kForeign, "not a production record: " + shape};
  return false;
}

// Takes the record from its version to this tool's, one migration at a time, each in a
// transaction that also sets the version.
bool StationStore::Migrate(StoreError& error) {
  const std::vector<std::string>& migrations = StationMigrations();
  while (version_ < static_cast<int>(migrations.size())) {
    const std::string step = "BEGIN; " + migrations[static_cast<std::size_t>(version_)] +
                             "; PRAGMA user_version = " + std::to_string(version_ + 1) +
                             "; COMMIT;";
    if (!Execute(step.c_str(), error)) {
      std::string ignored;
      Execute("ROLLBACK", ignored);
      return false;
    }
    ++version_;
  }
  return true;
}

bool StationStore::Execute(const char* sql, std::string& error) {
  StoreError failure;
  const bool done = Execute(sql, failure);
  error = failure.message;
  return done;
}

bool StationStore::Execute(const char* sql, StoreError& error) {
  char* message = nullptr;
  const int result = sqlite3_exec(database_, sql, nullptr, nullptr, &message);
  if (result != SQLITE_OK) {
    error = {FaultOf(result), message != nullptr ? message : Message(database_)};
    sqlite3_free(message);
    return false;
  }
  return true;
}

bool StationStore::ReadOneSnapshot(std::string& error) {
  // A read transaction begins at its first read: the schema's is enough.
  return Execute("BEGIN; SELECT count(*) FROM sqlite_master", error);
}

bool StationStore::InOneSnapshot(const std::function<bool()>& read, std::string& error) {
  if (sqlite3_get_autocommit(database_) == 0) {
    return read();
  }
  Transaction transaction(
      [this](const char* sql, std::string& message) { return Execute(sql, message); }, error);
  return transaction.begun() && read();
}

bool StationStore::Insert(const UnitRecord& unit, StoreError& error) {
  static const std::string sql =
      "INSERT INTO units (" + ColumnNames(true) + ") VALUES (" +
      JoinColumns(kUnitColumns.size(), ",", [](const UnitColumn&) { return "?"; }) + ")";
  Statement insert(database_, sql);
  StatementCells cells(insert);
  BindUnit(cells, unit);
  if (insert.result() != SQLITE_OK) {
    error = {FaultOf(insert.result()), sqlite3_errstr(insert.result())};
    return false;
  }
  const int step = sqlite3_step(insert.get());
  if (step == SQLITE_DONE) {
    return true;
  }
  if (step == SQLITE_CONSTRAINT_PRIMARYKEY) {
    if (IsSameUnit(unit)) {
      return true;
    }
    error = {StoreFault::kRefused, "the id " + unit.id + " is another unit's"};
    return false;
  }
  error = {FaultOf(step), Message(database_)};
  return false;
}

bool StationStore::IsSameUnit(const UnitRecord& unit) {
  bool same = false;
  std::string ignored;
  EachRow(
      database_, "SELECT station, started_utc, ended_utc FROM units WHERE id = ?",
      [&](Statement& statement) { statement.Text(1, unit.id); },
      [&](const Statement& row) {
        same = row.Column(0) == unit.station && row.Column(1) == unit.started_utc &&
               row.Column(2) == unit.ended_utc;
        return false;
      },
      ignored);
  return same;
}

bool StationStore::EachUnit(const UnitFilter& filter,
                           const std::function<void(const UnitRecord&)>& row,
                           std::string& error) {
  const Where where = WhereOf(filter);
  return EachRow(
             database_,
             "SELECT " + ColumnNames(false) + " FROM units WHERE " + where.sql +
                 " ORDER BY started_utc, id",
             where.Binder(),
             [&](const Statement& statement) {
               row(RowOf(statement));
               return true;
             },
             error) == SQLITE_OK;
}

std::optional<std::vector<DaySummary>> StationStore::Summary(const UnitFilter& filter,
                                                            bool by_station, std::string& error) {
  const Where where = WhereOf(filter);
  const std::string keys = by_station ? "day, station" : "day";
  const int fields = by_station ? 2 : 1;
  std::vector<DaySummary> days;
  std::optional<SummaryIndex> index;
  const auto day_of = [&](const Statement& row) {
    return index->Find(row.Column(0), by_station ? row.Column(1) : std::string());
  };
  const auto read = [&] {
    int result = EachRow(
        database_, SummarySql(kSummaryDialect, where.sql, by_station), where.Binder(),
        [&](const Statement& row) {
          DaySummary& day = days.emplace_back();
          day.day = row.Column(0);
          day.station = by_station ? row.Column(1) : std::string();
          int* const counts[kSummaryCounts] = {&day.units,           &day.passed,      &day.failed,
                                               &day.without_verdict, &day.not_armed,   &day.serials,
                                               &day.first_passes,    &day.final_passes};
          for (int i = 0; i < kSummaryCounts; ++i) {
            *counts[i] = sqlite3_column_int(row.get(), fields + i);
          }
          return true;
        },
        error);
    index.emplace(days);
    if (result == SQLITE_OK) {
      result = EachRow(
          database_, PercentilesSql(UnitRowsSql(where.sql, by_station), keys), where.Binder(),
          [&](const Statement& row) {
            if (DaySummary* day = day_of(row)) {
              day->median_seconds = Interpolated(row, fields);
              day->p90_seconds = Interpolated(row, fields + 3);
            }
            return true;
          },
          error);
    }
    if (result == SQLITE_OK) {
      result = EachRow(
          database_, FailuresSql(where.sql, by_station), where.Binder(),
          [&](const Statement& row) {
            if (DaySummary* day = day_of(row)) {
              day->top_failures.emplace_back(row.Column(fields),
                                             sqlite3_column_int(row.get(), fields + 1));
            }
            return true;
          },
          error);
    }
    return result == SQLITE_OK;
  };
  return InOneSnapshot(read, error) ? std::optional(std::move(days)) : std::nullopt;
}

std::optional<std::vector<FailureCount>> StationStore::Failures(const UnitFilter& filter,
                                                              std::string& error) {
  const Where where = WhereOf(filter);
  std::vector<FailureCount> failures;
  const int result = EachRow(
      database_,
      "WITH RECURSIVE lines(line, rest) AS (SELECT NULL, errors || char(10) FROM units WHERE "
      "verdict = 'FAIL' AND " + where.sql +
          " UNION ALL SELECT substr(rest, 1, instr(rest, char(10)) - 1), substr(rest, "
          "instr(rest, char(10)) + 1) FROM lines WHERE instr(rest, char(10)) > 0) SELECT line, "
          "count(*) AS times FROM lines WHERE line <> '' AND substr(line, 1, 5) <> 'done=' "
          "GROUP BY line ORDER BY times DESC, line",
      where.Binder(),
      [&](const Statement& row) {
        failures.push_back({row.Column(0), sqlite3_column_int(row.get(), 1)});
        return true;
      },
      error);
  return result == SQLITE_OK ? std::optional(std::move(failures)) : std::nullopt;
}

std::optional<std::vector<TimeBucket>> StationStore::Times(const UnitFilter& filter, int width,
                                                          std::string& error) {
  const Where where = WhereOf(filter);
  std::vector<TimeBucket> buckets;
  const int result = EachRow(
      database_,
      "SELECT CAST(ms / " + std::to_string(width * 1000) + " AS INTEGER) * " +
          std::to_string(width) + " AS bucket, count(*) FROM (" + UnitRowsSql(where.sql, false) +
          ") WHERE verdict <> 'none' GROUP BY bucket ORDER BY bucket",
      where.Binder(),
      [&](const Statement& row) {
        buckets.push_back({sqlite3_column_int(row.get(), 0), sqlite3_column_int(row.get(), 1)});
        return true;
      },
      error);
  return result == SQLITE_OK ? std::optional(std::move(buckets)) : std::nullopt;
}

std::optional<std::vector<Duplicate>> StationStore::Duplicates(std::string& error) {
  std::vector<Duplicate> duplicates;
  const int result = EachRow(
      database_, kDuplicatesSql, [](Statement&) {},
      [&](const Statement& row) {
        if (duplicates.empty() || duplicates.back().field != row.Column(0) ||
            duplicates.back().value != row.Column(1)) {
          duplicates.push_back({row.Column(0), row.Column(1), {}});
        }
        duplicates.back().unit_ids.push_back(row.Column(2));
        return true;
      },
      error);
  return result == SQLITE_OK ? std::optional(std::move(duplicates)) : std::nullopt;
}

std::optional<UnitRecord> StationStore::Unit(const std::string& id, std::string& error) {
  std::optional<UnitRecord> found;
  EachRow(
      database_, "SELECT " + ColumnNames(true) + " FROM units WHERE id = ?",
      [&](Statement& statement) { statement.Text(1, id); },
      [&](const Statement& row) {
        found = RowOf(row, kUnitColumns.size());
        return false;
      },
      error);
  return found;
}

std::optional<std::vector<UnitRecord>> StationStore::Unforwarded(int limit, std::size_t bytes,
                                                                std::string& error) {
  std::vector<UnitRecord> units;
  std::size_t taken = 0;
  const int result = EachRow(
      database_,
      "SELECT " + ColumnNames(true) + " FROM units WHERE forwarded = " + std::to_string(kWaiting) +
          " ORDER BY started_utc, id LIMIT ?",
      [&](Statement& statement) { statement.Integer(1, limit); },
      [&](const Statement& row) {
        units.push_back(RowOf(row, kUnitColumns.size()));
        taken += units.back().transcript.size();
        return taken < bytes;
      },
      error);
  return result == SQLITE_OK ? std::optional(std::move(units)) : std::nullopt;
}

bool StationStore::SetAsideCentrally(const std::string& id, const std::string& reason,
                                    std::string& error) {
  if (version_ < kStationVersionCentralRefusals) {
    error = "the record is of an earlier version, which keeps no refusals";
    return false;
  }
  Transaction transaction(
      [this](const char* sql, std::string& message) { return Execute(sql, message); }, error);
  const std::string utc = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
  return transaction.begun() &&
         Change(
             "UPDATE units SET forwarded = " + std::to_string(kRefusedCentrally) + " WHERE id = ?",
             {id}, error) &&
         Change(
             "INSERT OR REPLACE INTO central_refusals (id, reason, refused_utc) VALUES (?, ?, ?)",
             {id, reason, utc}, error) &&
         transaction.Commit(error);
}

std::optional<std::vector<StationStore::CentralRefusal>> StationStore::CentralRefusals(
    std::string& error) {
  std::vector<CentralRefusal> refusals;
  if (version_ < kStationVersionCentralRefusals) {
    return refusals;
  }
  const int result = EachRow(
      database_,
      "SELECT " +
          JoinColumns(kListedColumns, ", ",
                      [](const UnitColumn& column) { return "u." + std::string(column.name); }) +
          ", r.reason, r.refused_utc FROM central_refusals r JOIN units u USING (id) "
          "ORDER BY u.started_utc, u.id",
      NoValues,
      [&](const Statement& row) {
        refusals.push_back(
            {RowOf(row), row.Column(kListedColumns), row.Column(kListedColumns + 1)});
        return true;
      },
      error);
  return result == SQLITE_OK ? std::optional(std::move(refusals)) : std::nullopt;
}

std::optional<int> StationStore::CentralRefusalCount(std::string& error) {
  int count = 0;
  if (version_ < kStationVersionCentralRefusals) {
    return count;
  }
  const int result = EachRow(
      database_, "SELECT count(*) FROM central_refusals", NoValues,
      [&](const Statement& row) {
        count = sqlite3_column_int(row.get(), 0);
        return false;
      },
      error);
  return result == SQLITE_OK ? std::optional(count) : std::nullopt;
}

// Runs a statement that changes the record, with texts for its parameters.
bool StationStore::Change(const std::string& sql, const std::vector<std::string>& values,
                         std::string& error) {
  Statement statement(database_, sql);
  for (std::size_t i = 0; i < values.size(); ++i) {
    statement.Text(static_cast<int>(i) + 1, values[i]);
  }
  if (statement.result() != SQLITE_OK || sqlite3_step(statement.get()) != SQLITE_DONE) {
    error = Message(database_);
    return false;
  }
  return true;
}

bool StationStore::MarkForwarded(const std::vector<std::string>& ids, std::string& error) {
  Transaction transaction(
      [this](const char* sql, std::string& message) { return Execute(sql, message); }, error);
  if (!transaction.begun()) {
    return false;
  }
  const std::string mark =
      "UPDATE units SET forwarded = " + std::to_string(kForwarded) + " WHERE id = ?";
  for (const std::string& id : ids) {
    if (!Change(mark, {id}, error)) {
      return false;
    }
  }
  return transaction.Commit(error);
}

}  // namespace record
