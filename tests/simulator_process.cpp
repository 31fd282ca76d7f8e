/*
 * Runs the simulator as a child process and talks to it in lines: the first line it prints names
 * the port, a line on its input powers a unit on, and later lines are read as JSON reports.
 */
#include "tests/simulator_process.h"

#include <QJsonDocument>
#include <QTest>

SimulatorProcess::SimulatorProcess(const QStringList& arguments) {
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QRMX_SIM_PATH, arguments);
  process_.waitForStarted();
  if (!QTest::qWaitFor([this] { return process_.canReadLine(); }, 10000)) {
    return;  // no port: the tests using it fail on the empty name
  }
  const QString first = QString::fromUtf8(process_.readLine()).trimmed();
  if (first.startsWith("port ")) {
    port_ = first.mid(5).toStdString();
  }
}

// Closing its input first lets the simulator end by itself; it is killed only after three seconds.
SimulatorProcess::~SimulatorProcess() {
  process_.closeWriteChannel();
  if (!process_.waitForFinished(3000)) {
    process_.kill();
    process_.waitForFinished();
  }
}

void SimulatorProcess::PowerOn() {
  process_.write("power\n");
  process_.waitForBytesWritten();
}

// nullopt means that no whole line came in time; a line that is not a JSON object gives an empty
// object instead.
std::optional<QJsonObject> SimulatorProcess::NextReport(int milliseconds) {
  if (!QTest::qWaitFor([this] { return process_.canReadLine(); }, milliseconds)) {
    return std::nullopt;
  }
  return QJsonDocument::fromJson(process_.readLine()).object();
}
