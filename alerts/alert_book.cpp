/*
 * Turns successive readings of the stations' needs into alerts and the news of them. Read and
 * Unreadable bring the `seen` reasons in stations_ up to date, then Reconcile compares those that
 * hold with the entry's alert and appends the news. The line's own trouble sits in the same map
 * under the empty name, and finding it there is how Read learns that reading had failed. Nothing
 * here locks or asks a clock: calls must come one at a time, with `now` given. Continue overwrites
 * a station's entry, so it belongs before the first Read.
 */
#include "alerts/alert_book.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

namespace alerts {

namespace {

std::int64_t Ms(std::chrono::seconds seconds) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(seconds).count();
}

// 128 random bits as hex: an id no other alert has, without a central counter.
std::string RandomId() {
  // Each draw is padded to eight digits, so an id has 32 characters whatever the numbers; the
  // ninth place in `hex` is for the terminating NUL.
  static std::random_device source;
  std::string id;
  for (int part = 0; part < 4; ++part) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(source()));
    id += hex;
  }
  return id;
}

// Compares by rule alone: a reason whose text has changed is still the same reason.
bool Names(const std::vector<Attention>& reasons, const std::string& rule) {
  return std::any_of(reasons.begin(), reasons.end(),
                     [&](const Attention& reason) { return reason.rule == rule; });
}

}  // namespace

AlertBook::AlertBook(std::function<std::string()> new_id)
    : new_id_(new_id ? std::move(new_id) : RandomId) {}

std::vector<AlertNews> AlertBook::Read(const StationNeeds& needs, const Moment& now) {
  std::vector<AlertNews> news;
  const auto line = stations_.find("");
  // Even one failed read sets the wait again. With kGrace at 30 s, a line read again at 100000 ms
  // keeps the stations waiting until 130000 ms, and a read at that very moment no longer waits.
  if (line != stations_.end() || !read_) {
    waiting_until_ms_ = now.ms + Ms(kGrace);
  }
  if (line != stations_.end()) {
    // With no reason left, Reconcile ends the line's alert at once, without kKeptOpen; if the
    // failure never outlasted its hold-off there is no alert, and so no news.
    line->second.seen.clear();
    Reconcile("", line->second, now, news);
    stations_.erase(line);
  }
  read_ = true;
  // The names are collected first because stations missing from `needs` must be followed too, and
  // because the loop below adds to and erases from stations_.
  std::set<std::string> names;
  for (const auto& [name, reasons] : needs) {
    names.insert(name);
  }
  for (const auto& [name, station] : stations_) {
    names.insert(name);
  }
  static const std::vector<Attention> kNone;
  for (const std::string& name : names) {
    const auto reasons = needs.find(name);
    Station& station = stations_[name];
    Follow(station, reasons == needs.end() ? kNone : reasons->second, now,
           now.ms < waiting_until_ms_);
    Reconcile(name, station, now, news);
    // A reason still in its hold-off keeps the entry, or its first_ms would be lost.
    if (station.seen.empty() && !station.alert) {
      stations_.erase(name);
    }
  }
  return news;
}

// The first failure only notes its time. With failures at 0, 20000 and 30000 ms the third starts
// the alert; a successful Read in between erases the entry, and the count begins anew.
std::vector<AlertNews> AlertBook::Unreadable(const std::string& why, const Moment& now) {
  std::vector<AlertNews> news;
  Station& line = stations_[""];
  if (line.seen.empty()) {
    line.seen.push_back({{kLineUnreadable, why}, now.ms, now.ms, false});
  }
  Seen& seen = line.seen.front();
  seen.reason.text = why;
  seen.last_ms = now.ms;
  seen.holds = seen.holds || now.ms - seen.first_ms >= Ms(kLineHoldOff);
  Reconcile("", line, now, news);
  return news;
}

// Takes the station's reasons at this read: those seen go on (and hold once they have held for
// their hold-off, unless the stations' alerts wait), those no longer seen are dropped (once
// kKeptOpen passed, when they held, and not while the alerts wait). While the station is out of
// touch, what held goes on holding as it last said.
void AlertBook::Follow(Station& station, const std::vector<Attention>& needs, const Moment& now,
                       bool waiting) {
  const bool out_of_touch = std::any_of(
      needs.begin(), needs.end(), [](const Attention& need) { return OutOfTouch(need.rule); });
  const auto as_last_said = [&](const std::string& rule) {
    return out_of_touch && !OutOfTouch(rule);
  };
  for (auto seen = station.seen.begin(); seen != station.seen.end();) {
    const auto need = std::find_if(needs.begin(), needs.end(), [&](const Attention& each) {
      return each.rule == seen->reason.rule;
    });
    if (need != needs.end()) {
      seen->reason.text = need->text;
    }
    if (need != needs.end() || (seen->holds && as_last_said(seen->reason.rule))) {
      seen->last_ms = now.ms;
      ++seen;
      continue;
    }
    // A reason that does not hold yet goes at the first read without it. One that holds, last seen
    // at 100000 ms, survives a read at 125000 ms and goes at 130000 ms.
    const bool over = !seen->holds || (!waiting && now.ms - seen->last_ms >= Ms(kKeptOpen));
    seen = over ? station.seen.erase(seen) : seen + 1;
  }
  for (const Attention& need : needs) {
    const bool known = std::any_of(station.seen.begin(), station.seen.end(),
                                   [&](const Seen& seen) { return seen.reason.rule == need.rule; });
    if (!known && !(out_of_touch && !OutOfTouch(need.rule))) {
      station.seen.push_back({need, now.ms, now.ms, false});
    }
  }
  // Runs after the additions, so a rule with no hold-off can hold at the read that first shows it.
  for (Seen& seen : station.seen) {
    seen.holds =
        seen.holds || (!waiting && now.ms - seen.first_ms >= Ms(HoldOff(seen.reason.rule)));
  }
}

// The station's alert as its reasons that hold say: started, joined by a reason, or ended.
void AlertBook::Reconcile(const std::string& name, Station& station, const Moment& now,
                          std::vector<AlertNews>& news) {
  std::vector<Attention> holding;
  for (const Seen& seen : station.seen) {
    if (seen.holds) {
      holding.push_back(seen.reason);
    }
  }
  std::optional<Alert>& alert = station.alert;
  if (holding.empty()) {
    if (alert) {
      // The alert's reasons are not emptied first, so its end still names the last ones that held.
      ++alert->seq;
      news.push_back({*alert, NewsKind::kEnd, now.text, now.ms});
      alert.reset();
    }
    return;
  }
  if (!alert) {
    alert = Alert{new_id_(), name, holding, now.text, now.ms, 1};
    news.push_back({*alert, NewsKind::kStart, ""});
    return;
  }
  const bool joined = std::any_of(holding.begin(), holding.end(), [&](const Attention& reason) {
    return !Names(alert->reasons, reason.rule);
  });
  // A reason that went, or a new text, changes the alert without news; only a rule it did not name
  // before makes an update and moves seq.
  alert->reasons = holding;
  if (joined) {
    ++alert->seq;
    news.push_back({*alert, NewsKind::kUpdate, ""});
  }
}

void AlertBook::Continue(const std::vector<Alert>& open, const Moment& now) {
  for (const Alert& alert : open) {
    Station& station = stations_[alert.station];
    station.alert = alert;
    station.seen.clear();
    for (const Attention& reason : alert.reasons) {
      // Being marked as holding spares the reason a second hold-off and the alert a second start.
      station.seen.push_back({reason, alert.since_ms, now.ms, true});
    }
  }
}

void AlertBook::WriteTimes(const TimeWriter& time) {
  for (auto& [name, station] : stations_) {
    if (station.alert) {
      station.alert->since = time(station.alert->since_ms);
    }
  }
}

std::vector<Alert> AlertBook::Open() const {
  std::vector<Alert> open;
  for (const auto& [name, station] : stations_) {
    if (station.alert) {
      open.push_back(*station.alert);
    }
  }
  std::stable_sort(open.begin(), open.end(), [](const Alert& a, const Alert& b) {
    return a.station.empty() != b.station.empty() ? a.station.empty()
                                                  : NaturalLess(a.station, b.station);
  });
  return open;
}

}  // namespace alerts
