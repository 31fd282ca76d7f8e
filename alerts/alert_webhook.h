#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace alerts {

// Posts each alert's start and end to the engineer's webhook (a chat's incoming webhook, say) as
// JSON, in the order they came, from a thread of its own: whoever posts never waits. A post the
// webhook does not take (no answer, an error, a status other than 2xx, or none within the
// time-out) is tried again after 1 s, then twice as long each time up to a minute; meanwhile at
// most kKept posts wait, and the oldest give way to newer ones, which the log says. The log says
// when the webhook stops taking posts and when it takes them again; the address is never
// repeated, as it may hold the webhook's secret.
class AlertWebhook {
 public:
  struct Options {
    std::string url;  // http:// or https://
    std::function<void(const std::string& line)> log = {};
    std::chrono::milliseconds time_out{10000};  // for a whole post
    std::chrono::milliseconds first_retry{1000};
    std::chrono::milliseconds longest_retry{60000};
  };
  static constexpr std::size_t kKept = 1000;

  // Why the address cannot be a webhook's (it must be http:// or https:// and a host), or "".
  static std::string UrlProblem(const std::string& url);

  explicit AlertWebhook(Options options);
  // Stops at once, giving up a post in flight; the log says how many were not posted.
  ~AlertWebhook();
  AlertWebhook(const AlertWebhook&) = delete;
  AlertWebhook& operator=(const AlertWebhook&) = delete;

  void Post(std::string json);

 private:
  void Send();
  // Posts one; "" when the webhook took it, or why not.
  std::string PostOne(const std::string& json);
  void Log(const std::string& line) const;

  Options options_;
  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  std::deque<std::string> waiting_;
  std::unique_ptr<std::string> in_flight_;  // posted, and tried again until taken
  std::size_t given_way_ = 0;               // posts dropped for newer ones, not yet told
  std::atomic<bool> stopping_ = false;      // read by a post in flight too
  std::thread sender_;
};

}  // namespace alerts
