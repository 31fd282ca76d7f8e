#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alerts/alert_book.h"
#include "alerts/alert_outbox.h"
#include "alerts/alert_posts.h"
#include "alerts/alert_webhook.h"

namespace alerts {

// The line's alerts as serve keeps them: the book of open alerts, fed by each read of the line
// (and each time it cannot be read), and their news posted to the engineer's webhook from a
// thread of its own, so that whoever reads the line never waits. Posts are paced: news that
// finds nothing waiting waits `gather` for more, and then at most one post goes every `pace`,
// naming all the news that came since (the latest word on each alert, a start that waits
// staying a start: alert_outbox.h); a post the webhook does not take is tried again with the
// same news, after 1 s and then twice as long each time up to a minute. Every time the alerts
// and their posts show is in the zone the posts name (AlertClock): UTC until the line's zone is
// known, and once it is (or when it changes), the times of the alerts open and of the news
// waiting are written again in it. The open alerts and the news not yet taken are kept in a file
// of serve's own, written whole at each change, so that a restarted serve goes on with them.
class AlertDispatcher {
 public:
  struct Options {
    std::string kept_file;  // where the alerts are kept; "" for nowhere
    std::string url;        // the webhook's; "" for none
    std::function<void(const std::string& line)> log = {};
    std::chrono::milliseconds time_out{10000};  // for a whole post
    std::chrono::milliseconds first_retry{1000};
    std::chrono::milliseconds longest_retry{60000};
    std::chrono::milliseconds pace{5000};
    // How long news that finds nothing waiting waits for more, so that a burst goes in one post.
    std::chrono::milliseconds gather{2000};
  };
  // The most news one post names.
  static constexpr std::size_t kPerPost = 100;

  // Goes on with the alerts the file kept (a file that cannot be read as such is set aside,
  // which the log says); null, with why in `error`, when the file cannot be written.
  static std::unique_ptr<AlertDispatcher> Start(Options options, std::string& error);
  // Stops at once, giving up a post in flight; what was not posted stays in the file.
  ~AlertDispatcher();
  AlertDispatcher(const AlertDispatcher&) = delete;
  AlertDispatcher& operator=(const AlertDispatcher&) = delete;

  // The line as read `now` (its text in the line's `zone`), and each station's needs then.
  void LineRead(const StationNeeds& needs, const Moment& now, const std::string& zone);
  // The line could not be read at `now.ms`, for `why`. The time is written in the zone the line
  // was last known in, not taken from `now.text`: whoever cannot read the line may not know it.
  void LineUnreadable(const std::string& why, const Moment& now);
  std::vector<Alert> Open() const;

 private:
  explicit AlertDispatcher(Options options);
  void Took(std::vector<AlertNews> news);  // with the mutex held
  void WriteTimes();                       // with the mutex held: in clock_'s zone
  void Keep();                             // with the mutex held
  void Send();
  void Log(const std::string& line) const;

  Options options_;
  std::optional<AlertWebhook> webhook_;
  mutable std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  AlertBook book_;
  AlertOutbox outbox_;
  AlertClock clock_;                                  // the alerts' times are in its zone
  std::chrono::steady_clock::time_point gathered_{};  // news that came meanwhile waits until then
  bool keeping_failed_ = false;
  std::atomic<bool> stopping_ = false;
  std::thread sender_;
};

}  // namespace alerts
