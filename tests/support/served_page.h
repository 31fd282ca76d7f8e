#pragma once

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

// `serve` as a program of its own, on a free port of the loopback, keeping its alerts in a folder
// of its own unless `more` names one.
class Served {
 public:
  // `zone`: the time zone serve runs in (TZ), when not this process's.
  explicit Served(const std::string& conninfo, const QString& zone = {},
                  const QStringList& more = {"--listen", "127.0.0.1:0"}) {
    if (!zone.isEmpty()) {
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.insert("TZ", zone);
      process_.setProcessEnvironment(environment);
    }
    const QStringList state = more.contains("--state-dir")
                                  ? QStringList()
                                  : QStringList{"--state-dir", state_.filePath("state")};
    process_.start(QRMX_RECORD_PATH,
                   QStringList{"--line", QString::fromStdString(conninfo), "serve"} + more + state);
    process_.waitForReadyRead(30000);
    const QString line = QString::fromUtf8(process_.readLine());
    port_ = line.section(':', -1).section('/', 0, 0).toInt();
  }
  ~Served() {
    process_.terminate();
    process_.waitForFinished(10000);
  }
  int port() const { return port_; }
  qint64 pid() const { return process_.processId(); }
  QString url(const QString& path = "/") const {
    return QString("http://127.0.0.1:%1%2").arg(port_).arg(path);
  }
  QProcess& process() { return process_; }

 private:
  QTemporaryDir state_;
  QProcess process_;
  int port_ = 0;
};

// A file in `folder` holding `bytes` that only its owner may read (unless `permissions` say
// otherwise), as serve's access key and webhook files are made.
inline QString PrivateFile(const QTemporaryDir& folder, const QString& name,
                           const QByteArray& bytes,
                           QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner) {
  const QString path = folder.filePath(name);
  QFile file(path);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(bytes);
  file.close();
  file.setPermissions(permissions);
  return path;
}
