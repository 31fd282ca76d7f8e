/*
 * Runs a private PostgreSQL server from a temporary folder by driving initdb, pg_ctl and psql as
 * child processes. The constructor makes the data directory. UseTls and UseLogins then rewrite the
 * configuration in it, which the server reads when it starts, so they belong before Start. Psql
 * and PsqlFile need the server running, and the destructor stops it.
 */
#include "tests/support/postgres_cluster.h"

#include <cstdio>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <utility>

#include "line/line_schema.h"

PostgresCluster::PostgresCluster(int tcp_port) : tcp_port_(tcp_port) {
  QProcess config;
  config.start("pg_config", {"--bindir"});
  config.waitForFinished();
  bin_ = QString::fromUtf8(config.readAllStandardOutput()).trimmed();
  // initdb and the server refuse to run as root, so under root they run as the postgres user, who
  // must then own the folder.
  as_postgres_ = geteuid() == 0;
  if (as_postgres_) {
    Run("chown", {"postgres", folder_.path()});
  }
  initialised_ = Run(bin_ + "/initdb", {"-D", folder_.filePath("data"), "-U", "postgres",
                                        "--auth=trust", "-E", "UTF8", "--locale=C"});
}

PostgresCluster::~PostgresCluster() {
  Stop();
}

bool PostgresCluster::Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  // chown stays with root, since an ordinary user cannot give files away.
  if (as_postgres_ && program != "chown") {
    process.start("runuser", QStringList{"-u", "postgres", "--", program} + arguments);
  } else {
    process.start(program, arguments);
  }
  const bool ended = process.waitForFinished(60000);
  const bool done =
      ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  if (!done) {
    // What the program said, for the failing test's log.
    std::fprintf(stderr, "%s %s: %s\n", qPrintable(program), ended ? "failed" : "did not end",
                 process.readAll().constData());
  }
  return done;
}

bool PostgresCluster::UseTls(const QString& certificate, const QString& key,
                             const QString& authority) {
  const QDir data(folder_.filePath("data"));
  for (const auto& [from, name] :
       {std::pair{certificate, "server.crt"}, std::pair{key, "server.key"},
        std::pair{authority, "root.crt"}}) {
    // QFile::copy does not overwrite, so a file left by an earlier call would make it fail.
    QFile::remove(data.filePath(name));
    if (!QFile::copy(from, data.filePath(name)) ||
        !QFile::setPermissions(data.filePath(name), QFile::ReadOwner | QFile::WriteOwner) ||
        (as_postgres_ && !Run("chown", {"postgres", data.filePath(name)}))) {
      return false;
    }
  }
  QFile configuration(data.filePath("postgresql.conf"));
  QFile access(data.filePath("pg_hba.conf"));
  // Append keeps the settings initdb wrote; WriteOnly empties the access rules, whose trust lines
  // would otherwise match first.
  if (!configuration.open(QIODevice::Append) || !access.open(QIODevice::WriteOnly)) {
    return false;
  }
  configuration.write(
      "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\n"
      "ssl_ca_file = 'root.crt'\n");
  access.write(
      "local all all trust\n"
      "host all postgres 127.0.0.1/32 trust\n"
      "hostssl all all 127.0.0.1/32 cert\n"
      "hostssl all all ::1/128 cert\n");
  return true;
}

bool PostgresCluster::UseLogins(const QString& rules) {
  QFile access(QDir(folder_.filePath("data")).filePath("pg_hba.conf"));
  // The local line comes first so that Psql, which uses the socket, still gets in whatever the
  // rules say.
  return access.open(QIODevice::WriteOnly) &&
         access.write(("local all all trust\n" + rules).toUtf8()) > 0;
}

bool PostgresCluster::Start() {
  const QString listen = tcp_port_ == 0 ? "''" : QString("127.0.0.1 -p %1").arg(tcp_port_);
  running_ = Run(bin_ + "/pg_ctl",
                 {"-D", folder_.filePath("data"), "-l", folder_.filePath("server.log"), "-w", "-o",
                  "-k " + folder_.path() + " -c listen_addresses=" + listen, "start"});
  return running_;
}

bool PostgresCluster::Stop() {
  if (!running_) {
    return true;
  }
  // A failed stop leaves running_ true, so the destructor tries again.
  running_ = !Run(bin_ + "/pg_ctl", {"-D", folder_.filePath("data"), "-m", "fast", "-w", "stop"});
  return !running_;
}

// A host that starts with a slash is a socket folder to libpq; the port still counts, as it is
// part of the socket's file name.
std::string PostgresCluster::conninfo(const std::string& user) const {
  return "host=" + folder_.path().toStdString() +
         " port=" + std::to_string(tcp_port_ ? tcp_port_ : 5432) + " dbname=postgres user=" + user;
}

std::string PostgresCluster::tcp_conninfo() const {
  return "host=127.0.0.1 port=" + std::to_string(tcp_port_) +
         " dbname=postgres user=postgres sslmode=disable";
}

bool PostgresCluster::Psql(const QString& sql) {
  return RunPsql({"-c", sql});
}

bool PostgresCluster::PsqlFile(const QString& file) {
  return RunPsql({"-f", file});
}

bool PostgresCluster::RunPsql(const QStringList& what) {
  // Without ON_ERROR_STOP, psql -f would exit with 0 despite a failed statement.
  return Run(bin_ + "/psql", QStringList{"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h",
                                         folder_.path(), "-p",
                                         QString::number(tcp_port_ ? tcp_port_ : 5432), "-U",
                                         "postgres", "-d", "postgres"} +
                                 what);
}

QString StationGrants(const QString& role, const QString& station) {
  return QString::fromStdString(line::StationGrants(role.toStdString(), station.toStdString()));
}

QString ReaderGrants(const QString& role) {
  return QString::fromStdString(line::ReaderGrants(role.toStdString()));
}
