#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace alerts {

// Posts JSON to the engineer's webhook (a chat's incoming webhook, say) over HTTP or HTTPS, one
// post at a time, each within its time-out. The address is never repeated, as it may hold the
// webhook's secret.
class AlertWebhook {
 public:
  struct Options {
    std::string url;                            // http:// or https://
    std::chrono::milliseconds time_out{10000};  // for a whole post
  };

  // Why the address cannot be a webhook's (it must be http:// or https:// and a host), or "".
  static std::string UrlProblem(const std::string& url);

  explicit AlertWebhook(Options options);

  // Posts `json`: "" when the webhook took it (answered 2xx), or why not. A post in flight is
  // given up at once when `stopping` turns true.
  std::string Post(const std::string& json, const std::atomic<bool>& stopping) const;

 private:
  Options options_;
};

}  // namespace alerts
