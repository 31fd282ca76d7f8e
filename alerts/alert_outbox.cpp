/*
 * Holds the news waiting to be posted, merged so that each alert has one entry, or a start with
 * its end right behind it. Add keeps that order, and Taken and Alerts rely on it. Next only
 * copies; entries leave through Taken, or in Add when too many alerts wait.
 */
#include "alerts/alert_outbox.h"

#include <algorithm>
#include <iterator>

namespace alerts {

namespace {

bool Of(const AlertNews& news, const std::string& id) {
  return news.alert.id == id;
}

}  // namespace

std::size_t AlertOutbox::Add(const AlertNews& news) {
  const auto latest = std::find_if(waiting_.rbegin(), waiting_.rend(),
                                   [&](const AlertNews& each) { return Of(each, news.alert.id); });
  if (latest != waiting_.rend()) {
    if (latest->kind == NewsKind::kStart && news.kind == NewsKind::kEnd) {
      // base() of the reverse iterator is the place just after the start, so the end lands beside
      // it.
      waiting_.insert(latest.base(), news);
      return 0;
    }
    // A start with seq 1 joined by an update with seq 2 becomes one start with seq 2 and both
    // reasons, in its old place.
    const bool still_a_start = latest->kind == NewsKind::kStart && news.kind == NewsKind::kUpdate;
    *latest = news;
    if (still_a_start) {
      latest->kind = NewsKind::kStart;
    }
    return 0;
  }
  waiting_.push_back(news);
  std::size_t given_way = 0;
  // Ends give way first, then updates, oldest first. A start whose end has not come is never
  // dropped, so starts alone can exceed kKept.
  for (const NewsKind least : {NewsKind::kEnd, NewsKind::kUpdate}) {
    while (Alerts() > kKept) {
      auto oldest = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const AlertNews& each) { return each.kind == least; });
      if (oldest == waiting_.end()) {
        break;
      }
      if (oldest != waiting_.begin() && Of(*std::prev(oldest), oldest->alert.id)) {
        // erase returns the entry after the start, which is the end; both go and count as one
        // alert.
        oldest = waiting_.erase(std::prev(oldest));  // the start that waited before the end
      }
      waiting_.erase(oldest);
      ++given_way;
    }
  }
  return given_way;
}

std::vector<AlertNews> AlertOutbox::Next(std::size_t most) const {
  return {waiting_.begin(),
          waiting_.begin() + static_cast<std::ptrdiff_t>(std::min(most, waiting_.size()))};
}

void AlertOutbox::Taken(const std::vector<AlertNews>& posted) {
  for (const AlertNews& told : posted) {
    const std::string& id = told.alert.id;
    // A different seq means the entry was replaced while its post was under way, so it still has
    // something to tell.
    const auto same = std::find_if(waiting_.begin(), waiting_.end(), [&](const AlertNews& each) {
      return Of(each, id) && each.alert.seq == told.alert.seq;
    });
    if (same != waiting_.end()) {
      waiting_.erase(same);
      continue;
    }
    // The start went while a reason joined it: the reason is told on, or, when the alert ended
    // since, its end tells it.
    const auto start = std::find_if(waiting_.begin(), waiting_.end(), [&](const AlertNews& each) {
      return Of(each, id) && each.kind == NewsKind::kStart;
    });
    if (told.kind != NewsKind::kStart || start == waiting_.end()) {
      continue;
    }
    const auto after = std::next(start);
    if (after != waiting_.end() && Of(*after, id)) {
      waiting_.erase(start);
    } else {
      start->kind = NewsKind::kUpdate;
    }
  }
}

void AlertOutbox::WriteTimes(const TimeWriter& time) {
  for (AlertNews& news : waiting_) {
    news.alert.since = time(news.alert.since_ms);
    // Other news has ended_ms 0, which would be written as a time in 1970.
    if (news.kind == NewsKind::kEnd) {
      news.ended = time(news.ended_ms);
    }
  }
}

std::size_t AlertOutbox::Alerts() const {
  // Start A, end A, start B are three entries less one neighbour of the same alert: two alerts.
  std::size_t alerts = waiting_.size();
  for (std::size_t n = 1; n < waiting_.size(); ++n) {
    alerts -= Of(waiting_[n], waiting_[n - 1].alert.id) ? 1 : 0;
  }
  return alerts;
}

}  // namespace alerts
