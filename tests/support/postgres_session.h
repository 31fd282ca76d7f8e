#pragma once

#include <libpq-fe.h>

#include <string>

// A session on a PostgreSQL server as the role the connection string names, open until it goes:
// runs one statement at a time and says whether it was taken, or reads one value.
class PostgresSession {
 public:
  explicit PostgresSession(const std::string& conninfo)
      : connection_(PQconnectdb(conninfo.c_str())) {}
  ~PostgresSession() { PQfinish(connection_); }
  PostgresSession(const PostgresSession&) = delete;
  PostgresSession& operator=(const PostgresSession&) = delete;

  bool Run(const std::string& sql, std::string* error = nullptr) {
    PGresult* result = PQexec(connection_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (error != nullptr) {
      *error = PQresultErrorMessage(result);
    }
    PQclear(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  // The first cell of the answer, or "(none)".
  std::string Value(const std::string& sql) {
    PGresult* result = PQexec(connection_, sql.c_str());
    std::string value = PQntuples(result) > 0 && PQgetisnull(result, 0, 0) == 0
                            ? PQgetvalue(result, 0, 0)
                            : "(none)";
    PQclear(result);
    return value;
  }

 private:
  PGconn* connection_;
};
