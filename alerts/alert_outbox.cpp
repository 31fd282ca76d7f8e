/*
 * Queues news with at most one entry per alert, the latest, so that a slow webhook gets the
 * current word and not the whole history.
 */
#include "alerts/alert_outbox.h"

#include <algorithm>

namespace alerts {

namespace {

bool Of(const AlertNews& news, const std::string& id) {
  return news.alert.id == id;
}

}  // namespace

std::size_t AlertOutbox::Add(const AlertNews& news) {
  const auto same = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const AlertNews& each) { return Of(each, news.alert.id); });
  if (same != waiting_.end()) {
    // Read before the entry is overwritten: a start that was not posted yet stays a start when an
    // update replaces it, but becomes an end when the alert ends.
    const bool still_a_start = same->kind == NewsKind::kStart && news.kind == NewsKind::kUpdate;
    *same = news;
    if (still_a_start) {
      same->kind = NewsKind::kStart;
    }
    return 0;
  }
  waiting_.push_back(news);
  std::size_t given_way = 0;
  // Ends give way first, then updates, the oldest of each first. Starts are never dropped, so the
  // queue can grow past kKept.
  for (const NewsKind least : {NewsKind::kEnd, NewsKind::kUpdate}) {
    while (waiting_.size() > kKept) {
      const auto oldest = std::find_if(waiting_.begin(), waiting_.end(),
                                       [&](const AlertNews& each) { return each.kind == least; });
      if (oldest == waiting_.end()) {
        break;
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
    const auto same = std::find_if(waiting_.begin(), waiting_.end(),
                                   [&](const AlertNews& each) { return Of(each, told.alert.id); });
    if (same == waiting_.end()) {
      continue;
    }
    if (same->alert.seq == told.alert.seq) {
      waiting_.erase(same);
    } else if (told.kind == NewsKind::kStart && same->kind == NewsKind::kStart) {
      // Start 1 was posted while update 2 replaced it, still marked a start; the webhook now knows
      // the alert, so 2 goes out as an update.
      same->kind = NewsKind::kUpdate;
    }
  }
}

}  // namespace alerts
