/*
 * Stores unit records in a PostgreSQL table and reads them back over one libpq connection, without
 * blocking beyond a deadline or past a cancel. Connect drives the handshake step by step and then
 * sets the session's limits. After that each statement goes out through Query (with parameters) or
 * Command (without), and both end in Collect, which flushes, waits and hands over the rows.
 * WaitForSocket is the single place where time passes, so the deadline and the cancel flag are
 * enforced there. The connection carries one statement at a time, so calls on one store must not
 * overlap.
 */
#include "record/central_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include "record/record_store.h"
#include "record/trouble.h"

namespace record {

namespace {

// IF NOT EXISTS makes this repeatable, but it also means that a column added here does not reach a
// table that already exists. Send leaves received_at out of its INSERT, so the server's clock
// fills it in; now() is the transaction's start, so units sent together share one value.
constexpr char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS units (
  id text PRIMARY KEY,
  station text NOT NULL,
  started_utc text NOT NULL,
  started_local text NOT NULL,
  ended_utc text NOT NULL,
  ended_local text NOT NULL,
  mac text NOT NULL,
  sn text NOT NULL,
  identity_command bytea,
  verdict text NOT NULL CHECK (verdict IN ('PASS', 'FAIL', 'none')),
  ended_by text NOT NULL,
  errors text NOT NULL,
  elapsed_seconds bigint NOT NULL,
  transcript bytea NOT NULL,
  received_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS units_by_start ON units (started_local);
CREATE INDEX IF NOT EXISTS units_by_mac ON units (mac);
CREATE INDEX IF NOT EXISTS units_by_sn ON units (sn);
)sql";

// RowOf reads these by position, 0 to 12, so the order here and there must change together. The
// cast to text is needed because results come in binary form, where a bigint would be eight raw
// bytes and not digits for std::stoll.
constexpr char kColumns[] =
    "id, station, started_utc, started_local, ended_utc, ended_local, mac, sn, identity_command, "
    "verdict, ended_by, errors, elapsed_seconds::text";

// The server's answer may come this much later than its own statement limit.
constexpr std::chrono::seconds kAnswerGrace{5};
// How often a wait on the server looks at the cancel flag.
constexpr std::chrono::milliseconds kWaitSlice{100};

using Deadline = std::chrono::steady_clock::time_point;

// Waits until the server's socket can be read (or written), in short slices so that a cancel
// is seen at once. libpq's own blocking calls cannot be cancelled from another thread while
// they connect, and its connect_timeout applies to them only, hence this loop.
bool WaitForSocket(int socket, bool writing, Deadline deadline, const std::atomic<bool>* cancel,
                   std::string& error) {
  while (true) {
    if (cancel != nullptr && cancel->load()) {
      error = "cancelled";
      return false;
    }
    // The cast drops fractions, so less than a millisecond left already counts as out of time.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error = "no answer from the server in time";
      return false;
    }
    // With 4000 ms left this waits 100 ms, with 30 ms left only 30, so the last slice does not run
    // past the deadline.
    const int slice = static_cast<int>(std::min(left, kWaitSlice).count());
#ifdef _WIN32
    WSAPOLLFD watched{static_cast<SOCKET>(socket),
                      static_cast<short>(writing ? POLLWRNORM : POLLRDNORM), 0};
    const int ready = WSAPoll(&watched, 1, slice);
#else
    pollfd watched{socket, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    const int ready = poll(&watched, 1, slice);
    // A signal cut the wait short; going round again recomputes the time left, so repeated signals
    // cannot stretch the deadline.
    if (ready < 0 && errno == EINTR) {
      continue;
    }
#endif
    // Ready may also mean that the connection broke; the libpq call that follows then reports the
    // failure. Zero means that the slice ran out, and the loop looks at the flag and the clock
    // again.
    if (ready > 0) {
      return true;
    }
    if (ready < 0) {
      error = "cannot wait for the server";
      return false;
    }
  }
}

// Takes the length from libpq and does not stop at a zero byte, which a bytea column may hold.
std::string Field(const PGresult* result, int row, int column) {
  return std::string(PQgetvalue(result, row, column),
                     static_cast<std::size_t>(PQgetlength(result, row, column)));
}

UnitRecord RowOf(const PGresult* result, int row) {
  UnitRecord unit;
  std::string* const texts[] = {
      &unit.id,        &unit.station,     &unit.started_utc, &unit.started_local,
      &unit.ended_utc, &unit.ended_local, &unit.mac,         &unit.sn};
  for (int column = 0; column < 8; ++column) {
    *texts[column] = Field(result, row, column);
  }
  // A NULL leaves the optional unset, which keeps "no command" apart from an empty one, as Bytes
  // does when sending.
  if (!PQgetisnull(result, row, 8)) {
    unit.identity_command = Field(result, row, 8);
  }
  unit.verdict = Field(result, row, 9);
  unit.ended_by = Field(result, row, 10);
  unit.errors = Field(result, row, 11);
  unit.elapsed_seconds = std::stoll(Field(result, row, 12));
  return unit;
}

void NoRows(const PGresult*, int) {}

}  // namespace

// A query's parameters: texts as text, byte strings as binary, a missing one as NULL.
class CentralStore::Parameters {
 public:
  void Text(const std::string& text) { Add(text, 0); }
  void Bytes(const std::optional<std::string>& bytes) {
    if (bytes) {
      Add(*bytes, 1);
    } else {
      // The null pointer alone makes the parameter NULL; the length and format only keep the three
      // arrays in step.
      values_.push_back(nullptr);
      lengths_.push_back(0);
      formats_.push_back(0);
    }
  }

  // Sends the query; results come in binary form, texts as their bytes.
  bool Send(PGconn* connection, const std::string& sql) const {
    // The null argument leaves the parameters' types for the server to infer from the statement;
    // the last 1 asks for binary results.
    return PQsendQueryParams(connection, sql.c_str(), static_cast<int>(values_.size()), nullptr,
                             values_.data(), lengths_.data(), formats_.data(), 1) == 1;
  }

 private:
  void Add(const std::string& value, int format) {
    // Each value has its own allocation because values_ points into it: strings held directly in
    // the vector could move as it grows and leave those pointers dangling.
    kept_.push_back(std::make_unique<std::string>(value));
    values_.push_back(kept_.back()->c_str());
    lengths_.push_back(static_cast<int>(value.size()));
    formats_.push_back(format);
  }

  std::vector<std::unique_ptr<std::string>> kept_;
  std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

// Returns an empty string when the connection string is acceptable. libpq itself does the parsing,
// so its URI form is checked as well as keyword=value pairs; an empty password passes.
std::string ConnectionStringProblem(const std::string& conninfo) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &message);
  if (options == nullptr) {
    const std::string why = message != nullptr ? FirstLine(message) : "out of memory";
    PQfreemem(message);
    return "not a connection string: " + why;
  }
  bool password = false;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    password = password || (std::string_view(option->keyword) == "password" &&
                            option->val != nullptr && option->val[0] != '\0');
  }
  PQconninfoFree(options);
  return password ? "a password in the connection string is refused; put it in PostgreSQL's "
                    "password file (pgpass.conf, or ~/.pgpass)"
                  : "";
}

// PQfinish accepts null, so a store whose connection could not be allocated is destroyed the same
// way.
CentralStore::~CentralStore() {
  PQfinish(connection_);
}

std::unique_ptr<CentralStore> CentralStore::Connect(const std::string& conninfo,
                                                    const CentralOptions& options,
                                                    std::string& error) {
  error = ConnectionStringProblem(conninfo);
  if (!error.empty()) {
    return nullptr;
  }
  // Our defaults come first and the connection string after, so that what it says wins.
  const std::string connect_seconds =
      std::to_string(std::max<long long>(1, (options.connect_limit.count() + 999) / 1000));
  // The seconds are rounded up and are at least 1: a limit of 1500 gives "2", and 0 gives "1".
  const char* const keys[] = {"connect_timeout",     "keepalives",       "keepalives_idle",
                              "keepalives_interval", "keepalives_count", "dbname",
                              nullptr};
  const char* const values[] = {connect_seconds.c_str(), "1", "30", "10", "3", conninfo.c_str(),
                                nullptr};
  // The final 1 makes libpq expand the connection string passed as dbname into its separate
  // settings.
  PGconn* connection = PQconnectStartParams(keys, values, 1);
  // The store owns the connection from here on, so each early return below closes it.
  std::unique_ptr<CentralStore> store(new CentralStore(connection, options));
  if (connection == nullptr || PQstatus(connection) == CONNECTION_BAD) {
    error = connection != nullptr ? PQerrorMessage(connection) : "out of memory";
    return nullptr;
  }
  // One deadline covers the whole handshake, however many steps it takes.
  const Deadline deadline = std::chrono::steady_clock::now() + options.connect_limit;
  // libpq asks that the first wait be for writing, as if PQconnectPoll had just said so.
  for (PostgresPollingStatusType polling = PGRES_POLLING_WRITING; polling != PGRES_POLLING_OK;
       polling = PQconnectPoll(connection)) {
    if (polling == PGRES_POLLING_FAILED) {
      error = PQerrorMessage(connection);
      return nullptr;
    }
    // The socket is asked for anew each time, since libpq may change it while connecting, for
    // instance when it tries another address.
    if (!WaitForSocket(PQsocket(connection), polling == PGRES_POLLING_WRITING, deadline,
                       options.cancel, error)) {
      error = "cannot connect: " + error;
      return nullptr;
    }
  }
  // From here sending may leave bytes queued in libpq, which Collect flushes.
  PQsetnonblocking(connection, 1);
  PQsetNoticeProcessor(
      connection, [](void*, const char*) {}, nullptr);  // "already exists" and such
  std::string session =
      "SET statement_timeout = " + std::to_string(options.statement_limit.count());
  // The server then refuses writes in later transactions, so CreateSchema and Send fail on such a
  // store.
  if (options.read_only) {
    session += "; SET default_transaction_read_only = on";
  }
  if (!store->Command(session, error)) {
    return nullptr;
  }
  return store;
}

// Collects the answer to what was sent: every result, its rows to `row`. Waits on the socket
// in slices, so a cancel is seen at once and a silent server costs at most the statement limit.
bool CentralStore::Collect(const std::function<void(const PGresult*, int)>& row,
                           std::string& error) {
  // A statement limit of 30 s gives 35 s here, which leaves the server time to report its own
  // timeout first. The deadline covers the whole answer, even of several statements.
  const Deadline deadline =
      std::chrono::steady_clock::now() + options_.statement_limit + kAnswerGrace;
  const int socket = PQsocket(connection_);
  // PQflush gives 1 while bytes remain, 0 when all are sent and -1 on failure; only after -1 is
  // the message libpq's, otherwise WaitForSocket has set it.
  for (int flushed = PQflush(connection_); flushed != 0; flushed = PQflush(connection_)) {
    if (flushed < 0 || !WaitForSocket(socket, true, deadline, options_.cancel, error)) {
      error = flushed < 0 ? PQerrorMessage(connection_) : error;
      return false;
    }
  }
  bool ok = true;
  while (true) {
    // PQgetResult would block while the answer is incomplete, out of reach of the cancel flag, so
    // input is consumed until libpq is no longer busy.
    while (PQisBusy(connection_) == 1) {
      if (!WaitForSocket(socket, false, deadline, options_.cancel, error)) {
        return false;
      }
      if (PQconsumeInput(connection_) == 0) {
        error = PQerrorMessage(connection_);
        return false;
      }
    }
    PGresult* result = PQgetResult(connection_);
    // Only a null result ends the answer, and libpq takes no new command before it. That is why a
    // failed result does not leave the loop.
    if (result == nullptr) {
      return ok;
    }
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      // The first failure's message is kept.
      error = ok ? PQresultErrorMessage(result) : error;
      ok = false;
    } else {
      // The callback must copy what it needs, since PQclear frees the row's memory.
      for (int i = 0; i < PQntuples(result); ++i) {
        row(result, i);
      }
    }
    PQclear(result);
  }
}

bool CentralStore::Query(const std::string& sql, const Parameters& parameters,
                         const std::function<void(const PGresult*, int)>& row,
                         std::string& error) {
  if (!parameters.Send(connection_, sql)) {
    error = PQerrorMessage(connection_);
    return false;
  }
  return Collect(row, error);
}

// A command without parameters; it may be several statements.
bool CentralStore::Command(const std::string& sql, std::string& error) {
  if (PQsendQuery(connection_, sql.c_str()) != 1) {
    error = PQerrorMessage(connection_);
    return false;
  }
  return Collect(NoRows, error);
}

// PostgreSQL runs the statements of one such string as a single transaction, so the table and its
// indexes are made together or not at all.
bool CentralStore::CreateSchema(std::string& error) {
  return Command(kSchema, error);
}

bool CentralStore::Send(const std::vector<UnitRecord>& units, std::string& error) {
  if (!Command("BEGIN", error)) {
    return false;
  }
  for (const UnitRecord& unit : units) {
    Parameters values;
    for (const std::string* text : {&unit.id, &unit.station, &unit.started_utc, &unit.started_local,
                                    &unit.ended_utc, &unit.ended_local, &unit.mac, &unit.sn}) {
      values.Text(*text);
    }
    values.Bytes(unit.identity_command);
    values.Text(unit.verdict);
    values.Text(unit.ended_by);
    values.Text(unit.errors);
    // Sent as digits, which the statement's $13::bigint turns back into a number.
    values.Text(std::to_string(unit.elapsed_seconds));
    values.Bytes(PackTranscript(unit.transcript));
    // The id is the table's only unique key. Naming it (ON CONFLICT (id)) would need SELECT
    // on it; without a name, DO NOTHING needs no right beyond INSERT.
    if (!Query("INSERT INTO units (id, station, started_utc, started_local, ended_utc, "
               "ended_local, mac, sn, identity_command, verdict, ended_by, errors, "
               "elapsed_seconds, transcript) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, "
               "$11, $12, $13::bigint, $14) ON CONFLICT DO NOTHING",
               values, NoRows, error)) {
      // The rollback's own error is dropped so that the caller sees why the insert failed.
      std::string ignored;
      Command("ROLLBACK", ignored);
      return false;
    }
  }
  // If this fails the caller may send the same units again: rows that were committed after all are
  // skipped by their id.
  return Command("COMMIT", error);
}

std::optional<std::vector<UnitRecord>> CentralStore::Units(const UnitFilter& filter,
                                                           std::string& error) {
  // "WHERE true" lets each condition start with AND, even the first. Two conditions end in $1 and
  // $2, and their values travel as parameters, not as SQL text. The transcript is not selected, so
  // these units come without it.
  std::string sql = std::string("SELECT ") + kColumns + " FROM units WHERE true";
  Parameters values;
  int count = 0;
  for (const FilterCondition& condition : FilterConditions(filter)) {
    sql += std::string(" AND ") + condition.sql + "$" + std::to_string(++count);
    values.Text(condition.value);
  }
  // The id settles the order of units that started at the same time.
  sql += " ORDER BY started_utc, id";
  std::vector<UnitRecord> units;
  if (!Query(
          sql, values, [&](const PGresult* result, int row) { units.push_back(RowOf(result, row)); },
          error)) {
    return std::nullopt;
  }
  return units;
}

// Returns nothing both on failure and when no unit has the id; in the second case `error` is left
// as it was passed in, so it should be empty before the call.
std::optional<UnitRecord> CentralStore::Unit(const std::string& id, std::string& error) {
  Parameters values;
  values.Text(id);
  std::optional<UnitRecord> found;
  Query(
      std::string("SELECT ") + kColumns + ", transcript FROM units WHERE id = $1", values,
      [&](const PGresult* result, int row) {
        found = RowOf(result, row);
        // The transcript follows the thirteen columns of kColumns, hence 13; it is stored packed,
        // as Send wrote it.
        found->transcript = UnpackTranscript(Field(result, row, 13));
      },
      error);
  return found;
}

}  // namespace record
