#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alerts/alert_book.h"
#include "alerts/alert_dispatcher.h"
#include "alerts/attention.h"
#include "record/unit_columns.h"

namespace reports {
class LineReports;
}

namespace line {
class LineStore;
}

namespace live {

// What the line's live page shows, read from the line's database. Each answer is JSON whose
// texts are the record's, as the database holds them: the page shows them as text.

// The line now, read in one snapshot, its day and times as the line's clock tells them (the
// line's time zone, named once): the snapshot's time, each station's state (when it was heard
// and how long its unit has run, by the server's clock; whether its tool has gone), the line's
// figures for its day (units, first-pass and final yield, the top failure messages), its units
// and first-pass yield hour by hour beside the day before's, its failed units by their first
// message, and the day's last failures. Each station says what it needs the engineer for
// (attention.h), and those that need the engineer come first, then the rest, in the order a person
// counts names.
std::optional<std::string> LineNow(line::LineStore& store, std::string& error);

// The line now, as LineNow reads it, for a reader that reads it again and again: the day's
// figures, the stations' yields and the last failures change only as units arrive, and are read
// again only then (or on a new day), while the stations' states are read every time. Each read
// tells `alerts` (when given) what each station needs the engineer for, and the line holds the
// open alerts.
class LineReader {
 public:
  explicit LineReader(const alerts::AttentionLimits& limits = {},
                      alerts::AlertDispatcher* alerts = nullptr);
  ~LineReader();
  // `units_arrived`: units may have arrived since the last read.
  std::optional<std::string> Read(line::LineStore& store, bool units_arrived, std::string& error);
  // The line's time zone as last read ("" before the first read).
  const std::string& zone() const { return zone_; }

  struct Day;

 private:
  bool ReadTheDay(reports::LineReports& reports, line::LineStore& store, const std::string& today,
                  const std::string& zone, std::string& error);

  alerts::AttentionLimits limits_;
  alerts::AlertDispatcher* alerts_;
  std::unique_ptr<Day> day_;
  bool day_outdated_ = false;  // units arrived since the day was read
  std::string day_problem_;    // why the day could not be read, the last time it was tried
  std::chrono::steady_clock::time_point day_retry_at_;
  std::chrono::seconds day_retry_wait_{};  // after the last failure; none after a read
  std::string zone_;
};

// The open alerts as the page lists them (JSON).
std::string OpenAlertsJson(const std::vector<alerts::Alert>& open);

// The units a MAC or an SN went into, whichever station sent them, the latest to arrive first, at
// most kFoundAtMost, their starts and arrivals as the line's clock tells them: {"units": [...],
// "total": how many there are}. By arrival, since a unit's own times are its station's word.
inline constexpr int kFoundAtMost = 50;
std::optional<std::string> FoundUnits(line::LineStore& store, const std::string& mac_or_sn,
                                      std::string& error);

// A station's day: its units of the line's day (under its name, on any port), each with its
// start by the line's clock, its port, SN, MAC, verdict and the time it took, and its changes of
// state since the line's day began (when, the state, its step, the SN, a failure's message),
// each newest first and at most kStationDayAtMost; `more` says whether there were more.
inline constexpr int kStationDayAtMost = 500;
std::optional<std::string> StationDay(line::LineStore& store, const std::string& station,
                                      std::string& error);

// How many bytes a unit's console output takes once unpacked, as its packing claims (and at
// least as many as it holds), without reading it; -1 when there is no such unit. A claim is only
// a claim: see TranscriptOf.
std::optional<std::int64_t> TranscriptSize(line::LineStore& store, const std::string& id,
                                           std::string& error);
// A unit's console output as received, unpacked to at most `limit` bytes (not whole when there
// was more); nothing, with `error` empty, when there is no such unit.
std::optional<record::Unpacked> TranscriptOf(line::LineStore& store, const std::string& id,
                                             std::size_t limit, std::string& error);

// The stations the page shows at most, and the failures.
inline constexpr int kStationsShown = 500;
inline constexpr int kLastFailuresShown = 20;

}  // namespace live
