#pragma once

#include <string_view>

namespace run {

// How a unit ended: its verdict, or one of the ways that end it without one.
enum class UnitEnd { Verdict, PortClosed, LineLost, WindowClosed, NewUnit };

// The result counted for a unit.
enum class Verdict { Pass, Fail };

// What happens to each unit, told by the run itself as it happens: the step engine, the entry
// rules and the window's event sequences. The production record listens; the run is the same
// with or without a listener, and every call returns at once. This base listens to nothing.
// Texts are byte strings in the system's 8-bit code page (936), console bytes as received.
class UnitEvents {
 public:
  virtual ~UnitEvents() = default;

  // The port named `port` opened: its console is followed from now on as a unit without arming.
  virtual void Following(std::string_view /*port*/) {}
  // A unit was armed with this MAC and SN, as the entry fields held them.
  virtual void Armed(std::string_view /*mac*/, std::string_view /*sn*/) {}
  // One console chunk as the port read it, before line ends are normalised.
  virtual void Received(std::string_view /*bytes*/) {}
  // A reply of the script written to the port.
  virtual void Replied(std::string_view /*reply*/) {}
  // The identity command written to the port, with the MAC and SN it carries: the entry
  // fields' texts when it went out, which a Reset and a new scan may have changed since arming.
  virtual void WroteIdentity(std::string_view /*command*/, std::string_view /*mac*/,
                             std::string_view /*sn*/) {}
  // A message put in the error list.
  virtual void Listed(std::string_view /*message*/) {}
  // PASS or FAIL counted in the tallies.
  virtual void Counted(Verdict /*verdict*/) {}
  // The unit in progress, if any, ended; its time as the time panel showed it.
  virtual void Ended(UnitEnd /*how*/, double /*elapsed_days*/) {}
};

}  // namespace run
