/*
 * Keeps unit records in one SQLite file and reads them back. Opening a store sets up or probes the
 * file; after that each method prepares its own statement, binds its values, steps it and
 * finalises it before returning, so the store holds nothing but the connection. The queries share
 * one column list and one row reader, which must agree on order, and transcripts are packed on the
 * way in and unpacked on the way out. Failures come back as a false or empty result with SQLite's
 * message in the error string, which successful calls leave untouched.
 */
#include "record/record_store.h"

#include <sqlite3.h>

#include <QByteArray>
#include <functional>

namespace record {

namespace {

// Each statement may be run again on an existing database, since Open runs the whole text at every
// writable opening. The last index covers only rows still to be forwarded, so it stays small
// however many units the table holds.
constexpr char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS units (
  id TEXT PRIMARY KEY,
  station TEXT NOT NULL,
  started_utc TEXT NOT NULL,
  started_local TEXT NOT NULL,
  ended_utc TEXT NOT NULL,
  ended_local TEXT NOT NULL,
  mac TEXT NOT NULL,
  sn TEXT NOT NULL,
  identity_command BLOB,
  verdict TEXT NOT NULL CHECK (verdict IN ('PASS', 'FAIL', 'none')),
  ended_by TEXT NOT NULL,
  errors TEXT NOT NULL,
  elapsed_seconds INTEGER NOT NULL,
  transcript BLOB NOT NULL,
  forwarded INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS units_by_start ON units (started_utc);
CREATE INDEX IF NOT EXISTS units_by_mac ON units (mac);
CREATE INDEX IF NOT EXISTS units_by_sn ON units (sn);
CREATE INDEX IF NOT EXISTS units_not_forwarded ON units (forwarded) WHERE forwarded = 0;
)sql";

// The order is a contract: RowOf reads these as columns 0 to 12 and Insert binds them as
// parameters 1 to 13. Queries that want the transcript append it, which makes it column 13. A new
// column has to be placed in all three.
constexpr char kColumns[] =
    "id, station, started_utc, started_local, ended_utc, ended_local, mac, sn, identity_command, "
    "verdict, ended_by, errors, elapsed_seconds";

// SQLite leaves the handle null when it cannot allocate the connection, so there is nothing to ask
// for a message.
std::string Message(sqlite3* database) {
  return database != nullptr ? sqlite3_errmsg(database) : "out of memory";
}

// A prepared statement, finalised when it goes.
class Statement {
 public:
  Statement(sqlite3* database, const std::string& sql) {
    // A failed prepare leaves statement_ null, which is what ok() tests; finalising a null
    // statement does nothing, so the destructor needs no check.
    sqlite3_prepare_v2(database, sql.c_str(), -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return statement_ != nullptr; }
  sqlite3_stmt* get() const { return statement_; }

  void Text(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the string may go before
    // the statement is stepped. An empty string is bound as empty text, not as NULL, and so
    // satisfies the NOT NULL columns.
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  // No value becomes NULL, while an empty string becomes a blob of length zero, so the two stay
  // distinct in the table.
  void Blob(int index, const std::optional<std::string>& bytes) {
    if (bytes) {
      sqlite3_bind_blob(statement_, index, bytes->data(), static_cast<int>(bytes->size()),
                        SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(statement_, index);
    }
  }
  // Reads by length, so zero bytes inside a value survive. SQLite returns a null pointer both for
  // NULL and for a blob of length zero, and either gives an empty string here.
  std::string Column(int index) const {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, index));
    return bytes != nullptr
               ? std::string(bytes,
                             static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)))
               : std::string();
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

UnitRecord RowOf(const Statement& row) {
  UnitRecord unit;
  unit.id = row.Column(0);
  unit.station = row.Column(1);
  unit.started_utc = row.Column(2);
  unit.started_local = row.Column(3);
  unit.ended_utc = row.Column(4);
  unit.ended_local = row.Column(5);
  unit.mac = row.Column(6);
  unit.sn = row.Column(7);
  // The type has to be asked for, because Column gives an empty string for NULL as well as for an
  // empty blob; without it a missing command would read back as an empty one.
  if (sqlite3_column_type(row.get(), 8) != SQLITE_NULL) {
    unit.identity_command = row.Column(8);
  }
  unit.verdict = row.Column(9);
  unit.ended_by = row.Column(10);
  unit.errors = row.Column(11);
  unit.elapsed_seconds = sqlite3_column_int64(row.get(), 12);
  return unit;
}

// Runs a query and hands each row on; false and why on failure.
bool EachRow(sqlite3* database, const std::string& sql, const std::function<void(Statement&)>& bind,
             const std::function<void(const Statement&)>& row, std::string& error) {
  Statement statement(database, sql);
  if (!statement.ok()) {
    error = Message(database);
    return false;
  }
  bind(statement);
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    row(statement);
  }
  if (step != SQLITE_DONE) {
    error = Message(database);
    return false;
  }
  return true;
}

}  // namespace

std::string PackTranscript(const std::string& transcript) {
  // fromRawData wraps the transcript without copying it, which is sound because the string
  // outlives the call.
  const QByteArray compressed = qCompress(
      QByteArray::fromRawData(transcript.data(), static_cast<qsizetype>(transcript.size())));
  // Compression adds a length prefix and zlib framing, so short texts grow: 10 bytes come out
  // longer than 10 and are stored raw as 11 with the mark. An empty transcript is stored as the
  // single byte 'r'.
  if (static_cast<std::size_t>(compressed.size()) < transcript.size()) {
    return 'z' + compressed.toStdString();
  }
  return 'r' + transcript;
}

std::string UnpackTranscript(const std::string& packed) {
  if (packed.empty()) {
    return {};
  }
  if (packed[0] == 'z') {
    // The mark is skipped; the rest is exactly what qCompress made, including the length prefix
    // that qUncompress expects.
    return qUncompress(QByteArray(packed.data() + 1, static_cast<qsizetype>(packed.size() - 1)))
        .toStdString();
  }
  return packed.substr(1);
}

RecordStore::~RecordStore() {
  // SQLite refuses to close a connection with unfinalised statements; there are none here, as
  // every Statement is local to a call.
  sqlite3_close(database_);
}

std::unique_ptr<RecordStore> RecordStore::Open(const std::string& path, bool read_only,
                                               std::string& error) {
  sqlite3* database = nullptr;
  const int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(path.c_str(), &database, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle. It carries the message, so it is read first and
    // closed afterwards.
    error = Message(database);
    sqlite3_close(database);
    return nullptr;
  }
  // From here the store owns the connection, and the early returns below close it through the
  // destructor.
  std::unique_ptr<RecordStore> store(new RecordStore(database));
  // A locked database is waited for a moment (the companion reading, another writer) rather
  // than failed at once.
  sqlite3_busy_timeout(database, 2000);
  if (read_only) {
    std::string probe_error;
    // SQLite reads the file lazily, so opening succeeds even on a file that is no database. The
    // query makes it read the file and shows that the units table is there.
    if (!store->Execute("SELECT count(*) FROM units", probe_error)) {
      error = "not a production record: " + probe_error;
      return nullptr;
    }
    return store;
  }
  // WAL mode is kept in the file, but the synchronous setting belongs to the connection and must
  // be set at each opening. FULL syncs the log at every commit.
  if (!store->Execute("PRAGMA journal_mode = WAL", error) ||
      !store->Execute("PRAGMA synchronous = FULL", error) || !store->Execute(kSchema, error)) {
    return nullptr;
  }
  return store;
}

bool RecordStore::Execute(const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(database_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is SQLite's allocation, so it is copied and then freed; freeing a null one does
    // nothing.
    error = message != nullptr ? message : Message(database_);
    sqlite3_free(message);
    return false;
  }
  return true;
}

// With no BEGIN, the single INSERT commits by itself. A second unit with the same id, or a verdict
// outside the schema's three, fails at the step and changes nothing. The forwarded column is not
// named, so it starts at 0.
bool RecordStore::Insert(const UnitRecord& unit, std::string& error) {
  Statement insert(database_, std::string("INSERT INTO units (") + kColumns +
                                  ", transcript) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  if (!insert.ok()) {
    error = Message(database_);
    return false;
  }
  const std::string fields[] = {
      unit.id,        unit.station,     unit.started_utc, unit.started_local,
      unit.ended_utc, unit.ended_local, unit.mac,         unit.sn};
  for (int i = 0; i < 8; ++i) {
    insert.Text(i + 1, fields[i]);
  }
  insert.Blob(9, unit.identity_command);
  insert.Text(10, unit.verdict);
  insert.Text(11, unit.ended_by);
  insert.Text(12, unit.errors);
  sqlite3_bind_int64(insert.get(), 13, unit.elapsed_seconds);
  insert.Blob(14, PackTranscript(unit.transcript));
  if (sqlite3_step(insert.get()) != SQLITE_DONE) {
    error = Message(database_);
    return false;
  }
  return true;
}

std::optional<std::vector<UnitRecord>> RecordStore::Units(const UnitFilter& filter,
                                                          std::string& error) {
  // WHERE 1 is always true, so each condition can be added with AND whether or not it is the
  // first. Values are bound rather than written into the SQL, in the order of their question
  // marks.
  std::string sql = std::string("SELECT ") + kColumns + " FROM units WHERE 1";
  std::vector<std::string> values;
  for (const FilterCondition& condition : FilterConditions(filter)) {
    sql += std::string(" AND ") + condition.sql + "?";
    values.push_back(condition.value);
  }
  // Times are compared as text; the id settles equal times, so the order is the same on every
  // call.
  sql += " ORDER BY started_utc, id";
  std::vector<UnitRecord> units;
  const bool ok = EachRow(
      database_, sql,
      [&](Statement& statement) {
        for (std::size_t i = 0; i < values.size(); ++i) {
          statement.Text(static_cast<int>(i) + 1, values[i]);
        }
      },
      [&](const Statement& row) { units.push_back(RowOf(row)); }, error);
  return ok ? std::optional(std::move(units)) : std::nullopt;
}

std::optional<UnitRecord> RecordStore::Unit(const std::string& id, std::string& error) {
  std::optional<UnitRecord> found;
  EachRow(
      database_, std::string("SELECT ") + kColumns + ", transcript FROM units WHERE id = ?",
      [&](Statement& statement) { statement.Text(1, id); },
      [&](const Statement& row) {
        found = RowOf(row);
        found->transcript = UnpackTranscript(row.Column(13));
      },
      error);
  return found;
}

// SQLite takes a negative limit as no limit at all.
std::optional<std::vector<UnitRecord>> RecordStore::Unforwarded(int limit, std::string& error) {
  std::vector<UnitRecord> units;
  const bool ok = EachRow(
      database_,
      std::string("SELECT ") + kColumns +
          ", transcript FROM units WHERE forwarded = 0 ORDER BY started_utc, id LIMIT ?",
      [&](Statement& statement) { sqlite3_bind_int(statement.get(), 1, limit); },
      [&](const Statement& row) {
        units.push_back(RowOf(row));
        units.back().transcript = UnpackTranscript(row.Column(13));
      },
      error);
  return ok ? std::optional(std::move(units)) : std::nullopt;
}

// All the ids are marked in one transaction, or none is. An id with no row updates nothing and
// does not count as a failure.
bool RecordStore::MarkForwarded(const std::vector<std::string>& ids, std::string& error) {
  if (!Execute("BEGIN", error)) {
    return false;
  }
  for (const std::string& id : ids) {
    Statement mark(database_, "UPDATE units SET forwarded = 1 WHERE id = ?");
    mark.Text(1, id);
    if (!mark.ok() || sqlite3_step(mark.get()) != SQLITE_DONE) {
      error = Message(database_);
      // Execute writes the error only when it fails itself, so a rollback that succeeds keeps the
      // reason taken above.
      Execute("ROLLBACK", error);
      return false;
    }
  }
  return Execute("COMMIT", error);
}

}  // namespace record
