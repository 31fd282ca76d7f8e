#pragma once

#include <QProcess>
#include <QStringList>
#include <string>

// The companion, qrmx770_record, run as a program (its path is QRMX_RECORD_PATH, which the test's
// target defines): its exit status and what it printed.
struct Result {
  int status;
  std::string out, err;
};

inline Result Companion(const QStringList& arguments) {
  QProcess process;
  process.start(QRMX_RECORD_PATH, arguments);
  process.waitForFinished(60000);
  return {process.exitCode(), process.readAllStandardOutput().toStdString(),
          process.readAllStandardError().toStdString()};
}
