#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The device's end of the serial line: the master side of a pseudo-terminal whose slave the
// tool opens as its port. Everything the tool sends is kept for the unit's report.
class ConsoleLine {
 public:
  ConsoleLine();
  ~ConsoleLine();
  ConsoleLine(const ConsoleLine&) = delete;
  ConsoleLine& operator=(const ConsoleLine&) = delete;

  const std::string& port_path() const { return port_path_; }

  // Prints to the console at once.
  void Emit(std::string_view bytes);

  // Lets time pass on the line; what the tool sends meanwhile is kept.
  void Pause(std::chrono::milliseconds duration);

  // The next byte from the tool, or nothing when none came in time.
  std::optional<char> ReadByte(std::chrono::milliseconds limit);

  // Pulls the cable: the tool's port hangs up.
  void HangUp();
  bool hung_up() const { return master_ < 0; }
  // Plugs a cable back in: a new pseudo-terminal, with a new port_path().
  void Plug();

  // Everything the tool sent since the last call.
  std::string TakeReceived();
  // Everything printed on the line since the last call, pulled cable or not.
  std::string TakePrinted();

  // Forgets input not read yet.
  void DropPending() { pending_.clear(); }

 private:
  void Collect(std::chrono::milliseconds limit);

  int master_ = -1;
  int slave_ = -1;  // kept open so the line survives the tool closing and reopening its port
  std::string port_path_;
  std::string pending_;
  std::string received_;
  std::string printed_;
};

}  // namespace sim
