#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "line/station_state.h"
#include "record/trouble.h"
#include "record/unit_record.h"

struct pg_conn;
struct pg_result;

namespace line {

// How a connection to the line's database behaves. Nothing waits on the server for
// ever: the connect (TLS and login included) and every statement have a limit, and TCP
// keepalives find a server that has gone.
struct LineOptions {
  bool read_only = true;  // every transaction read-only, as the companion needs
  std::chrono::milliseconds connect_limit{10000};
  // Each statement's limit, kept by the server; none with zero.
  std::chrono::milliseconds statement_limit{15000};
  // How long the server may say nothing while it sends or answers a statement: an answer that
  // keeps coming may take as long as it takes.
  std::chrono::milliseconds silence_limit{20000};
  // Set from another thread: what is in flight is dropped at once and the call fails.
  const std::atomic<bool>* cancel = nullptr;
  // What the connection calls itself to the server (application_name), when anything.
  const char* application = nullptr;
};

// The line's database on PostgreSQL: every station's units in one table of the same
// shape as a station's, so the companion's reports run over the whole line. Units arrive by
// their id, once: sending a unit again changes nothing. The tables are made, and brought up to
// date, by their owner (UpgradeSchema); a station needs only INSERT on the units, and a reader
// only SELECT.
class LineStore {
 public:
  ~LineStore();
  LineStore(const LineStore&) = delete;
  LineStore& operator=(const LineStore&) = delete;

  // Connects with a libpq connection string, refusing one that holds a password. Returns null
  // and says why on failure.
  static std::unique_ptr<LineStore> Connect(const std::string& conninfo, const LineOptions& options,
                                            std::string& error);
  // A station's connection, under the station's application name, to tables of this tool's
  // version or a later one; null, with the trouble for the station's notice, when not.
  static std::unique_ptr<LineStore> ConnectAsStation(const std::string& conninfo,
                                                     const std::atomic<bool>* cancel,
                                                     record::Trouble& trouble);

  // The line's time zone (see line_schema.h): the owner's, or the server's where the line sets
  // none.
  std::optional<std::string> TimeZone(std::string& error);
  // The version of the line's tables (see schema.h): 0 when there are none.
  std::optional<int> SchemaVersion(std::string& error);
  // As their owner: makes the tables, or brings them from an older version to this tool's, one
  // migration at a time; says from which version to which, or nothing and why.
  struct Upgrade {
    int from = 0;
    int to = 0;
  };
  std::optional<Upgrade> UpgradeSchema(std::string& error);

  // What became of units sent.
  enum class Delivery {
    kTaken,    // all of them are in the table (those there already are left as they are)
    kRefused,  // the table refused one of them for what it holds (a text the server's encoding
               // cannot hold, a value a constraint forbids, ...): none was taken
    kFailed,   // the server was away, or could not take any unit: none was taken
    kNotItsStation,  // one of them is under a station this role does not stand for (row-level
                     // security): none was taken
  };
  // Sends the units in one transaction; why in `error` when they were not taken.
  Delivery Send(const std::vector<record::UnitRecord>& units, std::string& error);

  // Writes the station's state, as of now, in its row of the line's database (which takes it
  // only from a role that stands for that station); why in `error` when it was not taken.
  Delivery SendState(const StationState& state, std::string& error);

  // The role this connection logged in as, and the stations the line's owner says it stands
  // for (", " between them; "" when none).
  struct Standing {
    std::string role;
    std::string stations;
  };
  std::optional<Standing> StationsOfRole(std::string& error);

  // For the companion's reports: a row of an answer, its cells by their place. Results come
  // in binary form: a whole number must be asked for as text (::text) to be read.
  class Row {
   public:
    std::string Text(int index) const;
    std::int64_t Integer(int index) const;
    bool IsNull(int index) const;
    // The unit of the row's first `columns` cells, as UnitColumnsSelected names them.
    record::UnitRecord Unit(std::size_t columns) const;

   private:
    friend class LineStore;
    Row(const pg_result* result, int row) : result_(result), row_(row) {}
    const pg_result* result_;
    int row_;
  };
  // The units' columns as a query selects them for Row::Unit: the listed ones, or with the
  // transcript too.
  static std::string UnitColumnsSelected(bool with_transcript);
  // Runs a query, its parameters ($1, $2, ...) the texts given, and hands each row to `each`,
  // with `one_row_at_a_time` as the server sends them. False and why on failure.
  bool Read(const std::string& sql, const std::vector<std::string>& parameters,
            const std::function<void(const Row&)>& each, std::string& error,
            bool one_row_at_a_time = false);
  // Runs statements that answer nothing (BEGIN, ...).
  bool Run(const std::string& sql, std::string& error);
  bool InTransaction() const;
  // What the server keeps of `role`'s password, made here (SCRAM-SHA-256), so that the password
  // itself never goes to the server, nor to its log; empty and why on failure.
  std::string PasswordVerifier(const std::string& role, const std::string& password,
                               std::string& error);

  // Listens to what the server tells on a channel (LISTEN): see Notified.
  bool Listen(const char* channel, std::string& error);
  // Waits up to `limit` for the server to tell something on the channels listened to, and takes
  // all it told, adding the channels it told on to `channels`. True when it told something;
  // false with `error` empty when it told nothing in time, or with why when the connection
  // failed (or the cancel flag was set).
  bool Notified(std::chrono::milliseconds limit, std::set<std::string>& channels,
                std::string& error);

  // A query's parameters.
  class Parameters;

 private:
  LineStore(pg_conn* connection, const LineOptions& options)
      : connection_(connection), options_(options) {}
  // Runs a query; its rows go to `row`, with `one_row_at_a_time` as the server sends them.
  bool Query(const std::string& sql, const Parameters& parameters,
             const std::function<void(const pg_result*, int)>& row, std::string& error,
             bool one_row_at_a_time = false);
  bool Command(const std::string& sql, std::string& error);

  bool Collect(const std::function<void(const pg_result*, int)>& row, std::string& error);

  pg_conn* connection_;
  LineOptions options_;
  std::string failed_state_;  // the SQLSTATE of the last statement that failed on the server
};

}  // namespace line
