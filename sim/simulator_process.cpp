/*
 * Runs the simulator as a child process, sending power-on requests to its standard input and
 * reading its port and reports as lines from its standard output. Waiting for a line keeps this
 * program's Qt events running.
 */
#include "sim/simulator_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QThread>

namespace sim {

bool WaitHandlingEvents(const std::function<bool()>& condition, int milliseconds) {
  QDeadlineTimer deadline(milliseconds);
  // The condition is tested before the deadline, so it gets one try even with a zero timeout.
  while (!condition()) {
    if (deadline.hasExpired()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

SimulatorProcess::SimulatorProcess(const QString& program, const QStringList& arguments) {
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(program, arguments);
  process_.waitForStarted();
  if (!WaitHandlingEvents([this] { return process_.canReadLine(); }, 10000)) {
    return;  // no port: the tests using it fail on the empty name
  }
  const QString first = QString::fromUtf8(process_.readLine()).trimmed();
  if (first.startsWith("port ")) {
    port_ = first.mid(5).toStdString();
  }
}

SimulatorProcess::~SimulatorProcess() {
  // End of input makes a simulator that is waiting for power exit by itself; one still busy after
  // 3 s is killed.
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

std::optional<QJsonObject> SimulatorProcess::NextReport(int milliseconds) {
  if (!WaitHandlingEvents([this] { return process_.canReadLine(); }, milliseconds)) {
    return std::nullopt;
  }
  // Takes the next line whatever it holds, so a "plugged" event counts as one too.
  return QJsonDocument::fromJson(process_.readLine()).object();
}

}  // namespace sim
