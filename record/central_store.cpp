#include "record/central_store.h"

#include <libpq-fe.h>

#include <functional>

#include "record/record_store.h"

namespace record {

namespace {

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

constexpr char kColumns[] =
    "id, station, started_utc, started_local, ended_utc, ended_local, mac, sn, identity_command, "
    "verdict, ended_by, errors, elapsed_seconds::text";

// A query's parameters: texts as text, byte strings as binary, a missing one as NULL.
class Parameters {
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

  // Runs the query; results come in binary form, texts as their bytes.
  PGresult* Run(PGconn* connection, const std::string& sql) {
    return PQexecParams(connection, sql.c_str(), static_cast<int>(values_.size()), nullptr,
                        values_.data(), lengths_.data(), formats_.data(), 1);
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
  if (!PQgetisnull(result, row, 8)) {
    unit.identity_command = Field(result, row, 8);
  }
  unit.verdict = Field(result, row, 9);
  unit.ended_by = Field(result, row, 10);
  unit.errors = Field(result, row, 11);
  unit.elapsed_seconds = std::stoll(Field(result, row, 12));
  return unit;
}

// Runs a command or query; false and why when it failed. Rows go to `row`.
bool Query(PGconn* connection, const std::string& sql, Parameters& parameters,
           const std::function<void(const PGresult*, int)>& row, std::string& error) {
  PGresult* result = parameters.Run(connection, sql);
  const ExecStatusType status = PQresultStatus(result);
  const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!ok) {
    error = PQerrorMessage(connection);
  } else {
    for (int i = 0; i < PQntuples(result); ++i) {
      row(result, i);
    }
  }
  PQclear(result);
  return ok;
}

// A command without parameters; it may be several statements.
bool Command(PGconn* connection, const std::string& sql, std::string& error) {
  PGresult* result = PQexec(connection, sql.c_str());
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  if (!ok) {
    error = PQerrorMessage(connection);
  }
  PQclear(result);
  return ok;
}

}  // namespace

CentralStore::~CentralStore() {
  PQfinish(connection_);
}

std::unique_ptr<CentralStore> CentralStore::Connect(const std::string& conninfo, bool read_only,
                                                    std::string& error) {
  PGconn* connection = PQconnectdb(conninfo.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    error = PQerrorMessage(connection);
    PQfinish(connection);
    return nullptr;
  }
  PQsetNoticeProcessor(
      connection, [](void*, const char*) {}, nullptr);  // "already exists" and such
  std::unique_ptr<CentralStore> store(new CentralStore(connection));
  if (!read_only && !Command(connection, kSchema, error)) {
    return nullptr;
  }
  return store;
}

bool CentralStore::Send(const std::vector<UnitRecord>& units, std::string& error) {
  if (!Command(connection_, "BEGIN", error)) {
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
    values.Text(std::to_string(unit.elapsed_seconds));
    values.Bytes(PackTranscript(unit.transcript));
    if (!Query(
            connection_,
            "INSERT INTO units (id, station, started_utc, started_local, ended_utc, "
            "ended_local, mac, sn, identity_command, verdict, ended_by, errors, "
            "elapsed_seconds, transcript) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, "
            "$11, $12, $13::bigint, $14) ON CONFLICT (id) DO NOTHING",
            values, [](const PGresult*, int) {}, error)) {
      std::string ignored;
      Command(connection_, "ROLLBACK", ignored);
      return false;
    }
  }
  return Command(connection_, "COMMIT", error);
}

std::optional<std::vector<UnitRecord>> CentralStore::Units(const UnitFilter& filter,
                                                           std::string& error) {
  std::string sql = std::string("SELECT ") + kColumns + " FROM units WHERE true";
  Parameters values;
  int count = 0;
  for (const FilterCondition& condition : FilterConditions(filter)) {
    sql += std::string(" AND ") + condition.sql + "$" + std::to_string(++count);
    values.Text(condition.value);
  }
  sql += " ORDER BY started_utc, id";
  std::vector<UnitRecord> units;
  if (!Query(
          connection_, sql, values,
          [&](const PGresult* result, int row) { units.push_back(RowOf(result, row)); }, error)) {
    return std::nullopt;
  }
  return units;
}

std::optional<UnitRecord> CentralStore::Unit(const std::string& id, std::string& error) {
  Parameters values;
  values.Text(id);
  std::optional<UnitRecord> found;
  Query(
      connection_, std::string("SELECT ") + kColumns + ", transcript FROM units WHERE id = $1",
      values,
      [&](const PGresult* result, int row) {
        found = RowOf(result, row);
        found->transcript = UnpackTranscript(Field(result, row, 13));
      },
      error);
  return found;
}

}  // namespace record
