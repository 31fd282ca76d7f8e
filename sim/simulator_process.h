#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>

namespace sim {

// The device simulator running as its own process, as a test engineer would run it; for
// tests and benchmarks that drive the tool against it.
class SimulatorProcess {
 public:
  SimulatorProcess(const QString& program, const QStringList& arguments);
  ~SimulatorProcess();

  // The port the simulator announced (a link in the tool's list of simulated ports).
  const std::string& port() const { return port_; }

  void PowerOn();

  // The report of the next unit to end; waits while the caller's events go on being handled.
  std::optional<QJsonObject> NextReport(int milliseconds);

 private:
  QProcess process_;
  std::string port_;
};

// Handles events until the condition holds or the time is up; false on time-out.
bool WaitHandlingEvents(const std::function<bool()>& condition, int milliseconds);

}  // namespace sim
