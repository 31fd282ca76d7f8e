// The connection to the line's database and everything sent on it (units, the state, reads,
// notifications, the migrations), in one file past 600 lines: every statement goes through the
// same limits on silence, cancel and the server's words.
#include "line/line_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include "line/connection_string.h"
#include "line/line_schema.h"
#include "line/line_trouble.h"
#include "record/transaction.h"
#include "record/unit_columns.h"

namespace line {

using record::BindUnit;
using record::ColumnKind;
using record::ColumnNames;
using record::JoinColumns;
using record::kListedColumns;
using record::kUnitColumns;
using record::ReadUnit;
using record::Transaction;
using record::UnitColumn;
using record::UnitRecord;

namespace {

// One init at a time: the version table locked so, which takes the owner's rights (a reader's or
// a station's SELECT on it neither takes nor waits for that lock); before that table is made, an
// advisory lock (which any role could hold, but there is no line yet to hold up).
const std::string kUpgradeLock =
    "SELECT pg_advisory_xact_lock(" + std::to_string(kUpgradeLockKey) + ")";
constexpr char kVersionTableLock[] = "LOCK TABLE record_version IN EXCLUSIVE MODE";
// Whose the line's tables are, whether this role is that one, may become it, and whether the
// version table is there.
constexpr char kTablesOwnerSql[] =
    "SELECT coalesce(pg_catalog.quote_ident(CAST(pg_catalog.pg_get_userbyid(c.relowner) AS "
    "pg_catalog.text)), ''), coalesce(CAST(c.relowner OPERATOR(pg_catalog.=) (SELECT r.oid FROM "
    "pg_catalog.pg_roles r WHERE r.rolname OPERATOR(pg_catalog.=) current_user) AS "
    "pg_catalog.text), 'true'), coalesce(CAST(pg_catalog.pg_has_role(current_user, c.relowner, "
    "'MEMBER') AS pg_catalog.text), 'true'), CAST(pg_catalog.to_regclass('record_version') IS NOT "
    "NULL AS pg_catalog.text) FROM (SELECT 1) one LEFT JOIN pg_catalog.pg_class c ON c.oid "
    "OPERATOR(pg_catalog.=) pg_catalog.to_regclass('units')";

// The columns as selected: results come in binary, so whole numbers are asked for as text.
std::string SelectList(bool with_transcript) {
  return JoinColumns(
      with_transcript ? kUnitColumns.size() : kListedColumns, ", ", [](const UnitColumn& column) {
        return std::string(column.name) + (column.kind == ColumnKind::kInteger ? "::text" : "");
      });
}

// How often a server that a reader left checks that it is still there, so that a statement
// nobody waits for any more stops.
constexpr char kCheckClientEvery[] = "10s";
// How often a wait on the server looks at the cancel flag.
constexpr std::chrono::milliseconds kWaitSlice{100};

using Deadline = std::chrono::steady_clock::time_point;

// Waits until the server's socket can be read (or written), in short slices so that a cancel
// is seen at once. libpq's own blocking calls cannot be cancelled from another thread while
// they connect, and its connect_timeout applies to them only, hence this loop.
constexpr char kNoAnswerInTime[] = "no answer from the server in time";

bool WaitForSocket(int socket, bool writing, Deadline deadline, const std::atomic<bool>* cancel,
                   std::string& error) {
  while (true) {
    if (cancel != nullptr && cancel->load()) {
      error = "cancelled";
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error = kNoAnswerInTime;
      return false;
    }
    const int slice = static_cast<int>(std::min(left, kWaitSlice).count());
#ifdef _WIN32
    WSAPOLLFD watched{static_cast<SOCKET>(socket),
                      static_cast<short>(writing ? POLLWRNORM : POLLRDNORM), 0};
    const int ready = WSAPoll(&watched, 1, slice);
#else
    pollfd watched{socket, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    const int ready = poll(&watched, 1, slice);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
#endif
    if (ready > 0) {
      return true;
    }
    if (ready < 0) {
      error = "cannot wait for the server";
      return false;
    }
  }
}

// A connection being made on a thread of its own. libpq looks a host name up inside its connect
// calls, where neither a time limit nor a cancel flag reaches, and a resolver that never
// answers would hold them for its own time-out: the connect is waited for here, and left to end
// on its own when the wait is over.
struct Connecting {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool abandoned = false;
  std::atomic<bool> stop = false;  // what the connect's own waits look at
  PGconn* connection = nullptr;
  std::string error;
};

void Connect(const std::shared_ptr<Connecting>& attempt, const std::string& conninfo,
             const std::string& application, std::chrono::milliseconds limit) {
  // Our defaults come first and the connection string after, so that what it says wins; our
  // texts are UTF-8 whatever the database's encoding, which converts them or refuses them.
  const std::string connect_seconds =
      std::to_string(std::max<long long>(1, (limit.count() + 999) / 1000));
  const char* const keys[] = {"connect_timeout",
                              "keepalives",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "application_name",
                              "dbname",
                              "client_encoding",
                              nullptr};
  const char* const values[] = {
      connect_seconds.c_str(), "1",    "30",   "10", "3", application.c_str(),
      conninfo.c_str(),        "UTF8", nullptr};
  const Deadline deadline = std::chrono::steady_clock::now() + limit;
  PGconn* connection = PQconnectStartParams(keys, values, 1);
  std::string error;
  if (connection == nullptr || PQstatus(connection) == CONNECTION_BAD) {
    error = connection != nullptr ? PQerrorMessage(connection) : "out of memory";
  }
  for (PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
       error.empty() && polling != PGRES_POLLING_OK; polling = PQconnectPoll(connection)) {
    if (polling == PGRES_POLLING_FAILED) {
      error = PQerrorMessage(connection);
    } else if (!WaitForSocket(PQsocket(connection), polling == PGRES_POLLING_WRITING, deadline,
                              &attempt->stop, error)) {
      error = "cannot connect: " + error;
    }
  }
  if (!error.empty()) {
    PQfinish(connection);
    connection = nullptr;
  }
  std::lock_guard lock(attempt->mutex);
  if (attempt->abandoned) {
    PQfinish(connection);
    return;
  }
  attempt->connection = connection;
  attempt->error = error;
  attempt->done = true;
  attempt->ended.notify_all();
}

// The connection, made within the connect limit, or null and why. A cancel is seen at once.
PGconn* WaitForConnection(const std::string& conninfo, const LineOptions& options,
                          std::string& error) {
  auto attempt = std::make_shared<Connecting>();
  std::thread(Connect, attempt, conninfo,
              std::string(options.application != nullptr ? options.application : ""),
              options.connect_limit)
      .detach();
  // A little beyond the connect's own limit, so that its own reason comes back when it can.
  const Deadline deadline = std::chrono::steady_clock::now() + options.connect_limit + kWaitSlice;
  std::unique_lock lock(attempt->mutex);
  while (!attempt->done) {
    const bool cancelled = options.cancel != nullptr && options.cancel->load();
    if (cancelled || std::chrono::steady_clock::now() >= deadline) {
      attempt->abandoned = true;
      attempt->stop = true;
      error = cancelled ? "cannot connect: cancelled"
                        : "cannot connect: no answer from the server in time (the look-up of "
                          "its name did not end)";
      return nullptr;
    }
    attempt->ended.wait_for(lock, kWaitSlice);
  }
  error = attempt->error;
  return attempt->connection;
}

// Whether the server refused a row for what it holds (SQLSTATE classes 22, data exception: a
// text its encoding cannot hold, a string too long; 23, a constraint; 54, past a limit, as an
// index entry too big), rather than for the server's or the connection's state.
bool RefusedForWhatItHolds(const std::string& state) {
  return state.starts_with("22") || state.starts_with("23") || state.starts_with("54");
}

// How a unit that the server did not take is told: row-level security refuses a unit under
// another station's name with a plain lack of privilege (42501), told from a missing grant by
// its words.
LineStore::Delivery UnitNotTaken(const std::string& state, const std::string& error) {
  if (state == "42501" && error.find("row-level security") != std::string::npos) {
    return LineStore::Delivery::kNotItsStation;
  }
  return RefusedForWhatItHolds(state) ? LineStore::Delivery::kRefused
                                      : LineStore::Delivery::kFailed;
}

std::string Field(const PGresult* result, int row, int column) {
  return std::string(PQgetvalue(result, row, column),
                     static_cast<std::size_t>(PQgetlength(result, row, column)));
}

void NoRows(const PGresult*, int) {}

}  // namespace

// A query's parameters: texts as text, byte strings as binary, a missing one as NULL.
class LineStore::Parameters {
 public:
  void Text(const std::string& text) { Add(text, 0); }
  void Bytes(const std::optional<std::string>& bytes) {
    if (bytes) {
      Add(*bytes, 1);
    } else {
      values_.push_back(nullptr);
      lengths_.push_back(0);
      formats_.push_back(0);
    }
  }

  // Sends the query; results come in binary form, texts as their bytes.
  bool Send(PGconn* connection, const std::string& sql) const {
    return PQsendQueryParams(connection, sql.c_str(), static_cast<int>(values_.size()), nullptr,
                             values_.data(), lengths_.data(), formats_.data(), 1) == 1;
  }

 private:
  void Add(const std::string& value, int format) {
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

namespace {

// A query's parameters as the unit's columns bind them (see BindUnit), in their order; whole
// numbers go as text.
class ParameterCells {
 public:
  explicit ParameterCells(LineStore::Parameters& values) : values_(values) {}
  void Text(int, const std::string& text) { values_.Text(text); }
  void Bytes(int, const std::optional<std::string>& bytes) { values_.Bytes(bytes); }
  void Integer(int, std::int64_t number) { values_.Text(std::to_string(number)); }

 private:
  LineStore::Parameters& values_;
};

}  // namespace

LineStore::~LineStore() {
  PQfinish(connection_);
}

std::unique_ptr<LineStore> LineStore::Connect(const std::string& conninfo,
                                              const LineOptions& options, std::string& error) {
  error = ConnectionStringProblem(conninfo);
  if (!error.empty()) {
    return nullptr;
  }
  PGconn* connection = WaitForConnection(conninfo, options, error);
  if (connection == nullptr) {
    return nullptr;
  }
  std::unique_ptr<LineStore> store(new LineStore(connection, options));
  PQsetnonblocking(connection, 1);
  PQsetNoticeProcessor(
      connection, [](void*, const char*) {}, nullptr);  // "already exists" and such
  std::string session =
      "SET statement_timeout = " + std::to_string(options.statement_limit.count()) +
      "; SET client_connection_check_interval = '" + kCheckClientEvery + "'";
  if (options.read_only) {
    // A reader's reports are single statements whose plans can be costed far above what they
    // do; LLVM's inlining and optimisation of such a plan took 0.7 s for a 1 s query.
    session +=
        "; SET default_transaction_read_only = on; SET jit_inline_above_cost = -1; "
        "SET jit_optimize_above_cost = -1";
  }
  if (!store->Command(session, error)) {
    return nullptr;
  }
  return store;
}

std::unique_ptr<LineStore> LineStore::ConnectAsStation(const std::string& conninfo,
                                                       const std::atomic<bool>* cancel,
                                                       record::Trouble& trouble) {
  std::string error;
  std::unique_ptr<LineStore> store = Connect(
      conninfo, {.read_only = false, .cancel = cancel, .application = kStationApplication}, error);
  if (!store) {
    trouble = ForwardingTrouble("cannot reach the line's database", error);
    return nullptr;
  }
  // Units and states go only to tables of this station's version or a later one: an older
  // line's database waits for its owner's init, and the units wait at the station.
  const std::optional<int> version = store->SchemaVersion(error);
  const int needed = static_cast<int>(LineMigrations().size());
  if (!version || *version < needed) {
    trouble = version ? LineVersionTrouble(*version, needed)
                      : ForwardingTrouble("cannot reach the line's database", error);
    return nullptr;
  }
  trouble = {};
  return store;
}

// Collects the answer to what was sent: every result, its rows to `row`. Waits on the socket
// in slices, so a cancel is seen at once, and a server that says nothing for the silence limit
// is given up; each word from it gives it the whole limit again.
bool LineStore::Collect(const std::function<void(const PGresult*, int)>& row, std::string& error) {
  const auto limit = [this] { return std::chrono::steady_clock::now() + options_.silence_limit; };
  Deadline deadline = limit();
  const int socket = PQsocket(connection_);
  for (int flushed = PQflush(connection_); flushed != 0; flushed = PQflush(connection_)) {
    if (flushed < 0 || !WaitForSocket(socket, true, deadline, options_.cancel, error)) {
      error = flushed < 0 ? PQerrorMessage(connection_) : error;
      return false;
    }
  }
  bool ok = true;
  while (true) {
    while (PQisBusy(connection_) == 1) {
      if (!WaitForSocket(socket, false, deadline, options_.cancel, error)) {
        return false;
      }
      deadline = limit();
      if (PQconsumeInput(connection_) == 0) {
        error = PQerrorMessage(connection_);
        return false;
      }
    }
    PGresult* result = PQgetResult(connection_);
    if (result == nullptr) {
      return ok;
    }
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE) {
      if (ok) {
        error = PQresultErrorMessage(result);
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        failed_state_ = state != nullptr ? state : "";
      }
      ok = false;
    } else {
      for (int i = 0; i < PQntuples(result); ++i) {
        row(result, i);
      }
    }
    PQclear(result);
  }
}

bool LineStore::Query(const std::string& sql, const Parameters& parameters,
                      const std::function<void(const PGresult*, int)>& row, std::string& error,
                      bool one_row_at_a_time) {
  if (!parameters.Send(connection_, sql)) {
    error = PQerrorMessage(connection_);
    return false;
  }
  if (one_row_at_a_time) {
    PQsetSingleRowMode(connection_);  // libpq then holds one row at a time, not the whole answer
  }
  return Collect(row, error);
}

// A command without parameters; it may be several statements.
bool LineStore::Command(const std::string& sql, std::string& error) {
  if (PQsendQuery(connection_, sql.c_str()) != 1) {
    error = PQerrorMessage(connection_);
    return false;
  }
  return Collect(NoRows, error);
}

std::string LineStore::UnitColumnsSelected(bool with_transcript) {
  return SelectList(with_transcript);
}

bool LineStore::Read(const std::string& sql, const std::vector<std::string>& parameters,
                     const std::function<void(const Row&)>& each, std::string& error,
                     bool one_row_at_a_time) {
  Parameters values;
  for (const std::string& parameter : parameters) {
    values.Text(parameter);
  }
  return Query(
      sql, values, [&](const PGresult* result, int row) { each(Row(result, row)); }, error,
      one_row_at_a_time);
}

bool LineStore::Run(const std::string& sql, std::string& error) {
  return Command(sql, error);
}

std::string LineStore::PasswordVerifier(const std::string& role, const std::string& password,
                                        std::string& error) {
  char* verifier =
      PQencryptPasswordConn(connection_, password.c_str(), role.c_str(), "scram-sha-256");
  if (verifier == nullptr) {
    error = PQerrorMessage(connection_);
    return {};
  }
  std::string made = verifier;
  PQfreemem(verifier);
  return made;
}

bool LineStore::InTransaction() const {
  return PQtransactionStatus(connection_) != PQTRANS_IDLE;
}

bool LineStore::Listen(const char* channel, std::string& error) {
  return Command(std::string("LISTEN ") + channel, error);
}

bool LineStore::Notified(std::chrono::milliseconds limit, std::set<std::string>& channels,
                         std::string& error) {
  error.clear();
  const Deadline deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (PQconsumeInput(connection_) == 0) {
      error = PQerrorMessage(connection_);
      return false;
    }
    bool told = false;
    for (PGnotify* notice = PQnotifies(connection_); notice != nullptr;
         notice = PQnotifies(connection_)) {
      told = true;
      channels.insert(notice->relname);
      PQfreemem(notice);
    }
    if (told) {
      return true;
    }
    std::string waited;
    if (!WaitForSocket(PQsocket(connection_), false, deadline, options_.cancel, waited)) {
      if (waited != kNoAnswerInTime) {
        error = waited;  // cancelled, or the wait failed
      }
      return false;
    }
  }
}

std::string LineStore::Row::Text(int index) const {
  return Field(result_, row_, index);
}

std::int64_t LineStore::Row::Integer(int index) const {
  return std::stoll(Field(result_, row_, index));
}

bool LineStore::Row::IsNull(int index) const {
  return PQgetisnull(result_, row_, index) == 1;
}

UnitRecord LineStore::Row::Unit(std::size_t columns) const {
  return ReadUnit(*this, columns);
}

std::optional<std::string> LineStore::TimeZone(std::string& error) {
  std::optional<std::string> answer;
  const auto read = [&](const PGresult* result, int row) { answer = Field(result, row, 0); };
  if (!Query("SELECT (to_regclass('line_clock') IS NOT NULL)::text", Parameters(), read, error)) {
    return std::nullopt;
  }
  const bool kept = answer == "true";
  answer.reset();
  if (!Query(kept ? kLineTimeZoneSql : "SELECT current_setting('TimeZone')", Parameters(), read,
             error)) {
    return std::nullopt;
  }
  return answer;
}

std::optional<int> LineStore::SchemaVersion(std::string& error) {
  std::optional<int> version;
  const auto read = [&](const PGresult* result, int row) {
    version = std::stoi(Field(result, row, 0));
  };
  if (!Query(kLineVersionSql, Parameters(), read, error)) {
    return std::nullopt;
  }
  if (version == -1 && !Query(kLineVersionTableSql, Parameters(), read, error)) {
    return std::nullopt;
  }
  return version;
}

std::optional<LineStore::Upgrade> LineStore::UpgradeSchema(std::string& error) {
  const std::vector<std::string>& migrations = LineMigrations();
  const int latest = static_cast<int>(migrations.size());
  std::optional<Upgrade> upgrade;
  while (true) {
    Transaction transaction(
        [this](const char* sql, std::string& message) { return Command(sql, message); }, error);
    std::vector<std::string> owner;
    if (!transaction.begun() || !Query(
                                    kTablesOwnerSql, Parameters(),
                                    [&](const PGresult* result, int row) {
                                      for (int column = 0; column < 4; ++column) {
                                        owner.push_back(Field(result, row, column));
                                      }
                                    },
                                    error)) {
      return std::nullopt;
    }
    // What a migration makes is the tables' owner's, as the rest is: a superuser (or a member of
    // the owner) who runs init does it as the owner, so that the line's functions stay the
    // owner's and know the owner's sessions.
    if (owner[1] != "true") {
      if (owner[2] != "true") {
        error = "the line's tables are role " + owner[0] + "'s: run init as " + owner[0];
        return std::nullopt;
      }
      if (!Command("SET LOCAL ROLE " + owner[0], error)) {
        return std::nullopt;
      }
    }
    const std::optional<int> version =
        Command(owner[3] == "true" ? kVersionTableLock : kUpgradeLock.c_str(), error)
            ? SchemaVersion(error)
            : std::nullopt;
    if (!version) {
      return std::nullopt;
    }
    if (!upgrade) {
      upgrade = Upgrade{*version, *version};
    }
    upgrade->to = *version;
    if (*version >= latest) {
      return transaction.Commit(error) ? upgrade : std::nullopt;
    }
    const int next = *version + 1;
    std::string schema;
    if (!Query(
            kLineSchemaSql, Parameters(),
            [&](const PGresult* result, int row) { schema = Field(result, row, 0); }, error)) {
      return std::nullopt;
    }
    // The functions name the schema in their bodies and in texts: a name that could end either is
    // none the line takes.
    if (schema.find_first_of("'$\\") != std::string::npos) {
      error = "the line's schema " + schema +
              " has a name with ', $ or \\ in it: make the "
              "tables in a schema of a plainer name";
      return std::nullopt;
    }
    if (!Command(LineMigration(next, schema), error) || !Command(kPinLineFunctionsSql, error) ||
        (next >= 2 && !Command(SetLineVersionSql(next), error)) || !transaction.Commit(error)) {
      return std::nullopt;
    }
  }
}

LineStore::Delivery LineStore::Send(const std::vector<UnitRecord>& units, std::string& error) {
  // The id is the table's only unique key. Naming it (ON CONFLICT (id)) would need SELECT on
  // it; without a name, DO NOTHING needs no right beyond INSERT. Values go as text, so whole
  // numbers are cast.
  static const std::string insert =
      "INSERT INTO units (" + ColumnNames(true) + ") VALUES (" +
      JoinColumns(kUnitColumns.size(), ", ",
                  [position = 0](const UnitColumn& column) mutable {
                    // appended, not "$" + ...: GCC 12 warns wrongly of an overlapping copy
                    std::string placeholder("$");
                    return placeholder.append(std::to_string(++position))
                        .append(column.kind == ColumnKind::kInteger ? "::bigint" : "");
                  }) +
      ") ON CONFLICT DO NOTHING";
  Transaction transaction(
      [this](const char* sql, std::string& message) { return Command(sql, message); }, error);
  if (!transaction.begun()) {
    return Delivery::kFailed;
  }
  for (const UnitRecord& unit : units) {
    Parameters values;
    ParameterCells cells(values);
    BindUnit(cells, unit);
    failed_state_.clear();
    if (!Query(insert, values, NoRows, error)) {
      return UnitNotTaken(failed_state_, error);
    }
  }
  return transaction.Commit(error) ? Delivery::kTaken : Delivery::kFailed;
}

std::optional<LineStore::Standing> LineStore::StationsOfRole(std::string& error) {
  std::optional<Standing> standing;
  Read(
      std::string("SELECT session_user::text, (") + kStationsOfSessionSql + ")", {},
      [&](const Row& row) {
        standing = Standing{row.Text(0), row.Text(1)};
      },
      error);
  return standing;
}

LineStore::Delivery LineStore::SendState(const StationState& state, std::string& error) {
  static const std::string call =
      "SELECT record_station_state($1, $2, $3, $4::integer, $5, $6, $7::bigint, $8, "
      "$9::integer, $10::integer, $11::integer, $12, $13, $14)";
  Parameters values;
  for (const std::string& text :
       {state.station, state.tool_version, std::string(ActivityName(state.activity))}) {
    values.Text(text);
  }
  values.Text(std::to_string(state.step));
  values.Text(state.mac);
  values.Text(state.sn);
  if (state.unit_started) {
    values.Text(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - *state.unit_started)
                                   .count()));
  } else {
    values.Bytes(std::nullopt);
  }
  for (const std::string& text :
       {state.day, std::to_string(state.passed), std::to_string(state.failed),
        std::to_string(state.waiting), state.waiting_since, state.trouble, state.failure}) {
    values.Text(text);
  }
  failed_state_.clear();
  if (Query(call, values, NoRows, error)) {
    return Delivery::kTaken;
  }
  return RefusedForWhatItHolds(failed_state_) ? Delivery::kRefused : Delivery::kFailed;
}

}  // namespace line
