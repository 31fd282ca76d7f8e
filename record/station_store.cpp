/*
 * Stores finished units in one SQLite file and keeps track of which still have to go to the line's
 * database. Opening checks the tables and version before anything is changed, brings an older
 * record up to date when writing, and leaves the version in version_, which later decides what the
 * refusal methods may ask of the tables. Queries run through EachRow, which prepares, binds and
 * steps a Statement and hands its rows to a callback. A unit's forwarded value starts as waiting
 * and becomes forwarded or refused; letting a refused unit in makes it wait again. Methods that
 * change several rows do so between the start and the commit of one Transaction.
 */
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
#include "record/station_schema.h"
#include "record/transaction.h"
#include "record/unit_columns.h"

namespace record {

namespace {

// sqlite3_open_v2 leaves the handle null when it cannot allocate one, and then there is no
// connection to ask for a message.
std::string Message(sqlite3* database) {
  return database != nullptr ? sqlite3_errmsg(database) : "out of memory";
}

// The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_PRIMARYKEY is 1555,
// which masks to 19, SQLITE_CONSTRAINT, and so gives kRefused. The fault decides what happens
// next, for instance whether Open tries again.
StoreFault FaultOf(int code) {
  switch (code & 0xFF) {
    // These four come from the statement's own values, so the same unit would fail again however
    // often it was tried.
    case SQLITE_CONSTRAINT:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
      return StoreFault::kRefused;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return StoreFault::kDamaged;
    // What remains, such as a lock, a full disk or a read-only file, may pass, so the database
    // counts as out of reach for now.
    default:
      return StoreFault::kAway;
  }
}

// A prepared statement, finalised when it goes. The first failure to bind a value is kept, so
// that a value SQLite refuses (one past its length limit) is reported as such.
class Statement {
 public:
  // After a failed prepare, statement_ stays null and later binds fail with a misuse code. That
  // code lands in bound_, and result() looks at prepared_ first, so the real cause is what gets
  // reported.
  Statement(sqlite3* database, const std::string& sql) {
    prepared_ = sqlite3_prepare_v2(database, sql.c_str(), -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_OK, or why the statement could not be prepared or a value bound.
  int result() const { return prepared_ != SQLITE_OK ? prepared_ : bound_; }
  sqlite3_stmt* get() const { return statement_; }

  // SQLite counts parameters from 1. SQLITE_TRANSIENT makes it copy the bytes at once, so the
  // caller's string may go before the statement is stepped.
  void Text(int index, const std::string& text) {
    Bound(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
  }
  // No value binds NULL while an empty string binds a blob of no bytes, so the two stay distinct
  // in the table.
  void Blob(int index, const std::optional<std::string>& bytes) {
    Bound(bytes ? sqlite3_bind_blob64(statement_, index, bytes->data(), bytes->size(),
                                      SQLITE_TRANSIENT)
                : sqlite3_bind_null(statement_, index));
  }
  void Integer(int index, std::int64_t value) {
    Bound(sqlite3_bind_int64(statement_, index, value));
  }
  // Read by pointer and length, so zero bytes inside the value survive. SQLite gives a null
  // pointer for NULL and for an empty blob, and both come back as an empty string. The length is
  // asked for after the pointer, because fetching the value may convert it and change its size.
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

// A statement's parameters as the unit's columns bind them (see BindUnit), from the first on.
class StatementCells {
 public:
  // Cells count the unit's columns from 0 and SQLite counts parameters from 1, so column 0 goes to
  // parameter 1. The statement is borrowed and must outlive the cells.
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
  // Values are bound only to a statement that was prepared; the second look at result() then
  // catches a value that could not be bound.
  if (statement.result() == SQLITE_OK) {
    bind(statement);
  }
  if (statement.result() != SQLITE_OK) {
    error = sqlite3_errstr(statement.result());
    return statement.result();
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    // A callback that has seen enough ends the query early, which counts as success. The statement
    // is finalised on the way out, so no read lock lingers.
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

}  // namespace

// The connection is closed before the private copy is deleted, since some systems do not delete
// files that are still open. The error code overload keeps a failed removal from throwing out of
// the destructor.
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
    // Mode kWrite may create the file; the other writing mode fails when the file is missing.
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
      // The file opened may be a copy under another name, so the caller's path is kept for
      // SnapshotHeld. Moving the opening into the store also hands over the private copy, which
      // the store's destructor removes.
      store->path_ = path;
      store->reading_ = std::move(opening);
      return store;
    }
    // No store took over this attempt's copy, so it is removed here before the next try.
    if (!opening.private_copy.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(opening.private_copy, ignored);
    }
    // A damaged, foreign or newer file would give the same answer again, so only kAway is worth
    // another attempt.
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
    // SQLite usually hands out a handle even when the open fails. The message is read from it
    // first, and then it must be closed.
    error = {FaultOf(opened), Message(database)};
    sqlite3_close(database);
    return nullptr;
  }
  // Insert needs the extended codes to tell a repeated primary key from other broken constraints.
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

// An opening without an immutable mark has nothing to compare and answers true. Otherwise the mark
// taken at the open must still equal that of the file at the caller's path; once they differ, what
// this connection reads may no longer match the file.
bool StationStore::SnapshotHeld() {
  return !reading_.immutable || MarkOf(PathOf(path_)) == reading_.immutable;
}

// The new limit replaces the one set before; zero or less turns waiting off, and a locked database
// then fails at once.
void StationStore::WaitForLocks(int milliseconds) {
  sqlite3_busy_timeout(database_, milliseconds);
}

// The limit covers a single text, blob or row. One that is longer fails with SQLITE_TOOBIG, which
// FaultOf turns into kRefused.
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
    // For a missing table this gives no rows rather than an error, so columns stays empty when
    // there is no table called units.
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
  // SQLite reads the file's header at the first query and not at the open, so a file that is no
  // database at all usually shows itself here, as kDamaged.
  if (result != SQLITE_OK) {
    error = {FaultOf(result), "not a production record: " + message};
    return false;
  }
  // Both lists are checked because a view called units has columns here but is not among the
  // tables.
  const bool empty = tables.empty() && columns.empty();
  // Tables with version 0 mean that the version was not kept, so the columns decide: the first
  // version's columns followed by forwarded give 2, and a list that fits no version leaves 0 and
  // ends as kForeign.
  if (version == 0 && !empty) {
    version = StationVersionByColumns(columns);
  }
  // Each migration raises the version by one, so the length of the list is this tool's version.
  const int latest = static_cast<int>(StationMigrations().size());
  if ((empty && mode == Mode::kWrite) || (version >= 1 && version <= latest)) {
    // A record opened without kWrite keeps its older version here, and the refusal methods check
    // it before they touch tables or columns that came later.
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
      // Comparing addresses finds the first column, so columns a and b read as "its units have the
      // columns a, b".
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
    // The list counts from 0, so entry version_ leads to version_ + 1: at version 2, entry 2
    // creates central_refusals and the version becomes 3. SQLite keeps user_version in the
    // database file, under the same transaction, so tables and version change together or not at
    // all.
    const std::string step = "BEGIN; " + migrations[static_cast<std::size_t>(version_)] +
                             "; PRAGMA user_version = " + std::to_string(version_ + 1) +
                             "; COMMIT;";
    if (!Execute(step.c_str(), error)) {
      // sqlite3_exec stops at the first statement that fails and leaves the transaction open. The
      // rollback's own message is dropped so that the error keeps the cause.
      std::string ignored;
      Execute("ROLLBACK", ignored);
      return false;
    }
    // Raised after the commit, so an upgrade that stops midway goes on from the last finished step
    // at the next open.
    ++version_;
  }
  return true;
}

// The message is assigned on success too, so an earlier text in the caller's error does not
// survive the call.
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
    // SQLite allocates this message and its own function must release it; a null pointer is fine
    // there.
    sqlite3_free(message);
    return false;
  }
  return true;
}

bool StationStore::Run(const std::string& sql, std::string& error) {
  return Execute(sql.c_str(), error);
}

bool StationStore::InTransaction() const {
  // SQLite turns autocommit off at BEGIN and on again at COMMIT or ROLLBACK, so zero means that a
  // transaction is open.
  return sqlite3_get_autocommit(database_) == 0;
}

// Parameters are bound as text in their order. Compared with a bare expression instead of a
// column, the text '5' does not equal the number 5. The Row wraps a statement that is finalised
// when the query ends, so the callback must not keep it.
bool StationStore::Read(const std::string& sql, const std::vector<std::string>& parameters,
                        const std::function<bool(const Row&)>& each, std::string& error) {
  return EachRow(
             database_, sql,
             [&](Statement& statement) {
               for (std::size_t i = 0; i < parameters.size(); ++i) {
                 statement.Text(static_cast<int>(i) + 1, parameters[i]);
               }
             },
             [&](const Statement& statement) { return each(Row(statement.get())); },
             error) == SQLITE_OK;
}

// NULL and an empty value both come back as an empty string; IsNull tells them apart. Integer and
// Real likewise give 0 for NULL.
std::string StationStore::Row::Text(int index) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, index));
  return bytes != nullptr
             ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)))
             : std::string();
}

std::int64_t StationStore::Row::Integer(int index) const {
  return sqlite3_column_int64(statement_, index);
}

double StationStore::Row::Real(int index) const {
  return sqlite3_column_double(statement_, index);
}

// Ask this before reading the value: SQLite leaves a column's type undefined once a read has
// converted it.
bool StationStore::Row::IsNull(int index) const {
  return sqlite3_column_type(statement_, index) == SQLITE_NULL;
}

UnitRecord StationStore::Row::Unit(std::size_t columns) const {
  return ReadUnit(*this, columns);
}

bool StationStore::Insert(const UnitRecord& unit, StoreError& error) {
  // Built once, with one placeholder per column in the order BindUnit fills them. The forwarded
  // column is not named, so its default of 0, kWaiting, puts a new unit in line for the line's
  // database.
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
  // A unit may be handed over again after its first write was committed. The same unit counts as
  // written, while a different one under the same id is refused.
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
        // Station, start and end stand for the whole unit; the other columns are not compared.
        same = row.Column(0) == unit.station && row.Column(1) == unit.started_utc &&
               row.Column(2) == unit.ended_utc;
        return false;
      },
      ignored);
  return same;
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
        units.push_back(Row(row.get()).Unit(kUnitColumns.size()));
        taken += units.back().transcript.size();
        // The unit that reaches the limit is still taken, so one larger than the limit is not
        // stuck forever. With a limit of 100 and transcripts of 60, 60 and 10 bytes, the sum is 60
        // and then 120, and two units are returned.
        return taken < bytes;
      },
      error);
  return result == SQLITE_OK ? std::optional(std::move(units)) : std::nullopt;
}

bool StationStore::SetAsideRefusedByLine(const std::string& id, const std::string& reason,
                                         std::string& error) {
  if (version_ < kStationVersionLineRefusals) {
    error = "the record is of an earlier version, which keeps no refusals";
    return false;
  }
  Transaction transaction(
      [this](const char* sql, std::string& message) { return Execute(sql, message); }, error);
  const std::string utc = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
  // Refused anew after it was let in: set aside again, the name it was recorded under kept.
  const std::string refusal =
      version_ >= kStationVersionSettledRefusals
          ? "INSERT INTO central_refusals (id, reason, refused_utc) VALUES (?, ?, ?) ON CONFLICT "
            "(id) DO UPDATE SET (reason, refused_utc, settled, settled_utc) = (excluded.reason, "
            "excluded.refused_utc, '', '')"
          : "INSERT OR REPLACE INTO central_refusals (id, reason, refused_utc) VALUES (?, ?, ?)";
  // The unit's mark and the reason for its refusal belong together, so both are changed before the
  // one commit. The chain stops at the first step that fails, with that step's message in error.
  return transaction.begun() &&
         Change("UPDATE units SET forwarded = " + std::to_string(kRefusedByLine) + " WHERE id = ?",
                {id}, error) &&
         Change(refusal, {id, reason, utc}, error) && transaction.Commit(error);
}

bool StationStore::KeepsSettledRefusals() const {
  return version_ >= kStationVersionSettledRefusals;
}

// An empty list of ids means every unit still set aside. Ids that are not set aside are added to
// unknown and do not stop the rest. Returns how many units were settled, or nothing on failure.
std::optional<int> StationStore::SettleRefusals(Settling how, const std::string& station,
                                                const std::vector<std::string>& ids,
                                                std::vector<std::string>& unknown,
                                                std::string& error) {
  if (!KeepsSettledRefusals()) {
    error =
        "the record is of an earlier version, which keeps nothing of what became of a unit "
        "the line refused: the tool of this version brings it up to date when it starts";
    return std::nullopt;
  }
  // The rows are gathered first, so the query is finished before the loop changes the tables it
  // reads.
  std::vector<std::pair<std::string, std::string>> set_aside;  // id, station
  const int read = EachRow(
      database_,
      "SELECT r.id, u.station FROM central_refusals r JOIN units u USING (id) WHERE r.settled = "
      "'' AND u.forwarded = " +
          std::to_string(kRefusedByLine) + " ORDER BY u.started_utc, r.id",
      NoValues,
      [&](const Statement& row) {
        set_aside.emplace_back(row.Column(0), row.Column(1));
        return true;
      },
      error);
  if (read != SQLITE_OK) {
    return std::nullopt;
  }
  for (const std::string& id : ids) {
    if (std::none_of(set_aside.begin(), set_aside.end(),
                     [&](const auto& unit) { return unit.first == id; })) {
      unknown.push_back(id);
    }
  }
  Transaction transaction(
      [this](const char* sql, std::string& message) { return Execute(sql, message); }, error);
  if (!transaction.begun()) {
    return std::nullopt;
  }
  const std::string utc = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
  int settled = 0;
  for (const auto& [id, recorded_as] : set_aside) {
    if (!ids.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) {
      continue;
    }
    // A recorded name with a slash carries a port, which is kept while the station's part is
    // replaced; a name without one becomes the station's name alone.
    const std::string renamed = recorded_as.find('/') == std::string::npos
                                    ? station
                                    : UnitStation(station, SplitUnitStation(recorded_as).port);
    const bool let_in = how == Settling::kLetIn;
    // Empty means that there is no new earlier name, and the nullif and coalesce below then leave
    // recorded_as alone. A unit recorded as A and let in as B keeps A; refused and let in again as
    // B, it still keeps A.
    const std::string kept_name = let_in && renamed != recorded_as ? recorded_as : "";
    // Letting a unit in also renames it and sets it back to kWaiting, so Unforwarded returns it
    // again. Dismissing leaves it at kRefusedByLine, out of that query's reach.
    const bool done =
        Change(
            "UPDATE central_refusals SET settled = ?, settled_utc = ?, recorded_as = "
            "coalesce(nullif(?, ''), recorded_as) WHERE id = ?",
            {let_in ? kLetIn : kDismissed, utc, kept_name, id}, error) &&
        (!let_in || Change("UPDATE units SET station = ?, forwarded = " + std::to_string(kWaiting) +
                               " WHERE id = ?",
                           {renamed, id}, error));
    if (!done) {
      return std::nullopt;
    }
    ++settled;
  }
  if (!transaction.Commit(error)) {
    return std::nullopt;
  }
  return settled;
}

std::optional<StationStore::Waiting> StationStore::WaitingToForward(std::string& error) {
  Waiting waiting;
  const int result = EachRow(
      database_,
      "SELECT count(*), min(started_utc) FROM units WHERE forwarded = " +
          std::to_string(kWaiting),
      NoValues,
      [&](const Statement& row) {
        // An aggregate without GROUP BY gives one row even when nothing waits: the count is then 0
        // and the start, being NULL, an empty string.
        waiting = {sqlite3_column_int(row.get(), 0), row.Column(1)};
        return false;
      },
      error);
  return result == SQLITE_OK ? std::optional(waiting) : std::nullopt;
}

std::optional<StationStore::Tallies> StationStore::TalliesOfDay(const std::string& day,
                                                                const std::string& ended_before_utc,
                                                                std::string& error) {
  Tallies tallies;
  // The day is the first ten characters of the local start, the same expression that
  // units_by_local_day indexes. Ends are compared as text, so the limit must be written in the
  // format of ended_utc; a unit that ended exactly then is not counted.
  const int result = EachRow(
      database_,
      "SELECT count(*) FILTER (WHERE verdict = 'PASS'), count(*) FILTER (WHERE verdict = 'FAIL') "
      "FROM units WHERE substr(started_local, 1, 10) = ?1 AND ended_utc < ?2",
      [&](Statement& statement) {
        statement.Text(1, day);
        statement.Text(2, ended_before_utc);
      },
      [&](const Statement& row) {
        tallies = {sqlite3_column_int(row.get(), 0), sqlite3_column_int(row.get(), 1)};
        return false;
      },
      error);
  return result == SQLITE_OK ? std::optional(tallies) : std::nullopt;
}

bool StationStore::KeepsLineRefusals() const {
  return version_ >= kStationVersionLineRefusals;
}

std::optional<int> StationStore::LineRefusalCount(std::string& error) {
  int count = 0;
  // Before version 3 there is no table of refusals, so the answer is zero and not an error.
  if (version_ < kStationVersionLineRefusals) {
    return count;
  }
  const int result = EachRow(
      database_,
      KeepsSettledRefusals() ? "SELECT count(*) FROM central_refusals WHERE settled = ''"
                             : "SELECT count(*) FROM central_refusals",
      NoValues,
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
  // The statement must not return rows, as a row counts as failure here. An UPDATE that matches no
  // unit still ends in SQLITE_DONE and counts as done.
  if (statement.result() != SQLITE_OK || sqlite3_step(statement.get()) != SQLITE_DONE) {
    error = Message(database_);
    return false;
  }
  return true;
}

// All ids are marked under one commit, and a failure returns before it. An id without a unit
// changes nothing and is no failure, and an empty list succeeds.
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
