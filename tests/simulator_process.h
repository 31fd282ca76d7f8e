#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <optional>
#include <string>

// The device simulator running as its own process, as a line engineer would run it.
class SimulatorProcess {
 public:
  explicit SimulatorProcess(const QStringList& arguments);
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
