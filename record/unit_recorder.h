#pragma once

#include <functional>
#include <optional>
#include <string>

#include "record/unit_record.h"

namespace record {

// Follows the window's events and makes one UnitRecord of each unit: from its arming (or from
// the port's opening, for a unit followed without arming) to its verdict, or to the port's
// closing, the line's loss, the window's closing or the next unit, which end it without one.
// It only watches: it never changes what the tool does, and its calls take no time to speak
// of. A unit with no console byte and nothing written is not kept: nothing happened.
// Texts come in UTF-8, console and command bytes as they are.
class UnitRecorder {
 public:
  using Clock = std::function<std::string(bool utc)>;  // the time now, ISO 8601
  using Sink = std::function<void(UnitRecord)>;

  // `sink` gets each finished unit, on the caller's thread.
  UnitRecorder(std::string host_name, Sink sink, Clock clock = {});

  // The port opened: the console is followed from now on, as a unit without arming unless one
  // was armed while the port was closed.
  void PortOpened(const std::string& port);
  // A new unit was armed; one still in progress ends without a verdict after `elapsed_days`.
  void Armed(const std::string& mac, const std::string& sn, double elapsed_days);
  void Received(const char* data, std::size_t length);
  void Wrote(const char* data, std::size_t length);
  void Listed(const std::string& message);
  void Passed() { Counted("PASS"); }
  void Failed() { Counted("FAIL"); }
  // The step engine reached its verdict, or the unit ended otherwise (one of the kEndedBy...).
  void Ended(const char* ended_by, double elapsed_days);

 private:
  void Begin(const std::string& mac, const std::string& sn);
  void Counted(const char* verdict);

  std::string host_name_;
  std::string port_;
  Sink sink_;
  Clock clock_;
  std::optional<UnitRecord> unit_;
};

}  // namespace record
