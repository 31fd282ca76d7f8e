#pragma once

#include <cstddef>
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
// alert has the station "".
std::string PostJson(const std::vector<AlertNews>& news, const std::string& zone);

// An alert's reasons in words, "; " between them.
std::string ReasonsText(const Alert& alert);

// The open alerts and the news that waits to be posted, as serve keeps them across its restarts.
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
