#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alerts/attention.h"

namespace alerts {

// A moment as the alerts count it: milliseconds since the epoch by this machine's clock, and the
// time as the line's clock shows it ("YYYY-MM-DD HH:MM:SS" in the line's zone).
struct Moment {
  std::int64_t ms = 0;
  std::string text;
};

// An alert: a station needs the engineer, for one reason (attention.h) or more, from `since`
// until none holds; or, for no station, the line cannot be read.
struct Alert {
  std::string id;                  // the same for all its news, across restarts of serve
  std::string station;             // "" for the line itself
  std::vector<Attention> reasons;  // those that hold, in the order they came
  std::string since;               // in the zone its posts name (alert_posts.h)
  std::int64_t since_ms = 0;
  int seq = 0;  // its news so far
  bool operator==(const Alert&) const = default;
};

// News of an alert: it started, a reason joined it, or it ended (at `ended`).
enum class NewsKind { kStart, kUpdate, kEnd };
struct AlertNews {
  Alert alert;  // as it was then; its seq numbers this news
  NewsKind kind = NewsKind::kStart;
  std::string ended;
  std::int64_t ended_ms = 0;
  bool operator==(const AlertNews&) const = default;
};

// Writes a moment's time again from its milliseconds, in another zone.
using TimeWriter = std::function<std::string(std::int64_t ms)>;

// What each station needs the engineer for, read at one moment.
using StationNeeds = std::map<std::string, std::vector<Attention>>;

// The rule of the line's own alert.
inline constexpr char kLineUnreadable[] = "line unreadable";

// The open alerts, as Prometheus and Alertmanager keep them: a reason raises an alert only once it
// has held for its rule's hold-off, seen at every read (a reason that goes before that raises
// nothing); one station's reasons make one alert, which stays open while any of them holds and
// for kKeptOpen after the last one goes, so that a reason that comes and goes makes one alert. A
// station that is out of touch (gone or silent) is as it last said: none of its other reasons
// starts or ends. While the line cannot be read nothing is known of the stations: that is an
// alert of its own once it lasted kLineHoldOff, and the stations' alerts wait until kGrace after
// the line is read again (or first), as the stations find the line again.
class AlertBook {
 public:
  static constexpr std::chrono::seconds kLineHoldOff{30};
  static constexpr std::chrono::seconds kGrace{30};
  static constexpr std::chrono::seconds kKeptOpen{30};

  // `new_id` makes each new alert's id; random ones unless told.
  explicit AlertBook(std::function<std::string()> new_id = {});

  // The line as read `now`: the news of the alerts it starts, changes and ends.
  std::vector<AlertNews> Read(const StationNeeds& needs, const Moment& now);
  // The line could not be read `now`, for `why`.
  std::vector<AlertNews> Unreadable(const std::string& why, const Moment& now);
  // Takes on the alerts an earlier book left open, as they were: each goes on as its reasons
  // hold at the reads from `now` on, and ends once they no longer do.
  void Continue(const std::vector<Alert>& open, const Moment& now);
  // The open alerts: the line's first, then by station in the order a person counts names.
  std::vector<Alert> Open() const;
  // Writes each open alert's `since` again, as `time` writes its since_ms.
  void WriteTimes(const TimeWriter& time);

 private:
  // A reason seen, since when, when last, and whether it holds (has held for its hold-off).
  struct Seen {
    Attention reason;
    std::int64_t first_ms = 0;
    std::int64_t last_ms = 0;
    bool holds = false;
  };
  struct Station {
    std::vector<Seen> seen;
    std::optional<Alert> alert;
  };
  void Follow(Station& station, const std::vector<Attention>& needs, const Moment& now,
              bool waiting);
  void Reconcile(const std::string& name, Station& station, const Moment& now,
                 std::vector<AlertNews>& news);

  std::function<std::string()> new_id_;
  std::map<std::string, Station> stations_;  // by name, "" the line itself
  bool read_ = false;                        // the line was read since the book began
  std::int64_t waiting_until_ms_ = 0;        // the stations' alerts wait until then
};

}  // namespace alerts
