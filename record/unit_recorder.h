#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "record/bounded_text.h"
#include "record/unit_record.h"
#include "run/unit_events.h"

namespace record {

// Listens to the run and makes one UnitRecord of each unit: from its arming (or from the port's
// opening, for a unit followed without arming) to its verdict, or to the port's closing, the
// line's loss, the window's closing or the next unit, which end it without one. It only
// watches: its calls change nothing of the run and take no time to speak of. A unit with no
// console byte and no identity command written is not kept: nothing happened.
// However long a unit runs, it holds at most kKeptTranscript bytes of its console (the first
// and the last half, with a note of what was skipped) and kKeptErrors bytes of its messages.
class UnitRecorder : public run::UnitEvents {
 public:
  using Clock = std::function<std::string(bool utc)>;            // the time now, ISO 8601
  using ToUtf8 = std::function<std::string(std::string_view)>;   // a code-page text as UTF-8
  using Sink = std::function<void(UnitRecord)>;

  static constexpr std::size_t kKeptTranscript = 2 * 1024 * 1024;
  static constexpr std::size_t kKeptErrors = 64 * 1024;

  // `sink` gets each finished unit, on the caller's thread. Without `to_utf8`, texts are taken
  // as they come.
  UnitRecorder(std::string station, Sink sink, ToUtf8 to_utf8 = {}, Clock clock = {});

  void Following(std::string_view port) override;
  void Armed(std::string_view mac, std::string_view sn) override;
  void Received(std::string_view bytes) override;
  void WroteIdentity(std::string_view command, std::string_view mac,
                     std::string_view sn) override;
  void Listed(std::string_view message) override;
  void Counted(run::Verdict verdict) override;
  void Ended(run::UnitEnd how, double elapsed_days) override;

 private:
  // The unit in progress.
  struct Unit {
    UnitRecord record;
    BoundedText transcript{kKeptTranscript / 2, kKeptTranscript / 2};
    std::size_t errors_not_kept = 0;
  };

  void Begin(std::string mac, std::string sn);
  void Finish(const char* ended_by, double elapsed_days);

  std::string station_;
  std::string port_;
  Sink sink_;
  ToUtf8 to_utf8_;
  Clock clock_;
  std::optional<Unit> unit_;
};

}  // namespace record
