#pragma once

#include <QString>
#include <QTemporaryDir>
#include <string>

// A throwaway PostgreSQL cluster (Debian's server programs) in a temporary folder, reached on a
// Unix socket there, and on 127.0.0.1 at `tcp_port` when one is given (for Windows programs under
// Wine), for tests that need a real server and need to stop it meanwhile.
// The server runs as the postgres user when the tests run as root, as the server refuses root.
class PostgresCluster {
 public:
  explicit PostgresCluster(int tcp_port = 0);
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  bool initialised() const { return initialised_; }
  // Before it starts: takes TLS connections on its TCP port with the server's certificate and
  // key, and lets in over TCP a role whose client certificate `authority` signed (the "cert"
  // method: no password anywhere); the superuser also without TLS, for the tests' own work.
  bool UseTls(const QString& certificate, const QString& key, const QString& authority);
  // Before it starts: takes logins over TCP as `rules` says (pg_hba.conf's lines), the
  // superuser's over its Unix socket without a password, for the tests' own work.
  bool UseLogins(const QString& rules);
  bool Start();
  bool Stop();
  // As the cluster's superuser, or as the named role.
  std::string conninfo(const std::string& user = "postgres") const;
  std::string tcp_conninfo() const;
  // Runs SQL as the superuser with psql; true when it succeeded.
  bool Psql(const QString& sql);
  // Runs a file of SQL (a pg_dump) as the superuser with psql; true when it succeeded.
  bool PsqlFile(const QString& file);

 private:
  bool Run(const QString& program, const QStringList& arguments);
  bool RunPsql(const QStringList& what);

  QTemporaryDir folder_;
  QString bin_;
  int tcp_port_ = 0;
  bool as_postgres_ = false;
  bool running_ = false;
  bool initialised_ = false;
};

// The README's grants on the line's tables once init has made them: a station's role adds
// units and writes its state, as the station named and no other; a reader's role reads them.
QString StationGrants(const QString& role, const QString& station);
QString ReaderGrants(const QString& role);
