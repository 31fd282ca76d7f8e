#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert_book.h"

namespace alerts {

// What a webhook is posted: the news of one alert or more as JSON, each with its alert's id and
// its number (a receiver that keeps the latest number of each id drops a repeat: a post is sent
// at least once), and a text for chats, a line per news.
//
//   {"alerts": [{"id": "…", "seq": 1, "event": "start", "station": "bench-2",
//                "reasons": [{"rule": "failures in a row", "text": "3 failures in a row"}],
//                "since": "2026-12-18 06:22:05"}, …],
//    "zone": "Asia/Shanghai", "text": "bench-2 needs you: 3 failures in a row (since …)"}
//
// "event" is start, update (a reason joined the open alert) or end (with "ended"); the line's own
// alert has the station "". Every time in the post is in `zone` (an AlertClock's).
std::string PostJson(const std::vector<AlertNews>& news, const std::string& zone);

// The clock the alerts write their times by ("YYYY-MM-DD HH:MM:SS"), and the zone they are in,
// which their posts name: the line's, once a read of the line told it; until then UTC, as no
// other zone can be said truthfully.
class AlertClock {
 public:
  // UTC.
  AlertClock() = default;
  // In `zone` by the rules Qt knows of it; UTC when Qt knows no such zone ("" among them).
  explicit AlertClock(const std::string& zone);
  // The line's clock in `zone`, as a read of it showed at `read` (its text in `zone`): by the
  // rules Qt knows of the zone, or, for one Qt does not know, at the offset from UTC the read
  // showed.
  AlertClock(const std::string& zone, const Moment& read);

  const std::string& zone() const { return zone_; }
  std::string Text(std::int64_t ms) const;

 private:
  std::string zone_ = "UTC";
  std::optional<std::int64_t> offset_ms_;  // from UTC, for a zone Qt does not know
};

// An alert's reasons in words, "; " between them.
std::string ReasonsText(const Alert& alert);

// The open alerts and the news that waits to be posted, as serve keeps them across its restarts,
// their times in `zone`.
struct KeptAlerts {
  std::vector<Alert> open;
  std::vector<AlertNews> waiting;
  std::string zone;
};
std::string KeptJson(const KeptAlerts& kept);
// Nothing, with why in `error`, when `json` is not what KeptJson makes.
std::optional<KeptAlerts> KeptFromJson(const std::string& json, std::string& error);

// Now, by this machine's clock, as the line's clock in `zone` shows it (this machine's zone when
// `zone` is none Qt knows).
Moment MomentNow(const std::string& zone);

}  // namespace alerts
