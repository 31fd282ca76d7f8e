/*
 * Checks a webhook's address and posts one JSON body at a time with libcurl. The constructor sets
 * libcurl up for the process; each Post makes and frees its own handle and headers. While a post
 * runs, libcurl calls back to hand over the answer and to ask whether to go on.
 */
#include "alerts/alert_webhook.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace alerts {

namespace {

constexpr std::chrono::milliseconds kLongestConnect{5000};

void StartCurlOnce() {
  static std::once_flag started;
  // Webhooks may be made in several threads: the first sets libcurl up, and the others wait until
  // that is done.
  std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the webhook answers is not kept: it is read and let go, whatever its size.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) {
  // Any other number than what was handed over would make libcurl fail the transfer.
  return size * count;
}

// A post in flight ends at once when the sender stops.
int GiveUpWhenStopping(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A value other than 0 makes libcurl abort, and Post then returns an error text.
  return static_cast<const std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

}  // namespace

std::string AlertWebhook::UrlProblem(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  const std::string scheme = scheme_end == std::string::npos ? "" : url.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") {
    return "the alert webhook's address must start with http:// or https://";
  }
  const std::string rest = url.substr(scheme_end + 3);
  if (rest.empty() || rest.front() == '/' ||
      std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 127; })) {
    return "the alert webhook's address names no host, or holds a space or a control character";
  }
  return "";
}

AlertWebhook::AlertWebhook(Options options) : options_(std::move(options)) {
  StartCurlOnce();
}

std::string AlertWebhook::Post(const std::string& json, const std::atomic<bool>& stopping) const {
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 &curl_easy_cleanup);
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8"),
      &curl_slist_free_all);
  // The body goes at once, without first asking whether the webhook wants it.
  if (headers) {
    curl_slist_append(headers.get(), "Expect:");
  }
  if (!curl || !headers) {
    return "out of memory";
  }
  char error[CURL_ERROR_SIZE] = {};
  CURL* post = curl.get();
  curl_easy_setopt(post, CURLOPT_URL, options_.url.c_str());
  curl_easy_setopt(post, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(post, CURLOPT_HTTPHEADER, headers.get());
  // libcurl does not copy the body but reads it from `json` during the transfer. With the size
  // given, a zero byte does not end it.
  curl_easy_setopt(post, CURLOPT_POSTFIELDS, json.data());
  curl_easy_setopt(post, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
  curl_easy_setopt(post, CURLOPT_USERAGENT, "qrmx770_record");
  curl_easy_setopt(post, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.time_out.count()));
  // Of the default 10 s the connection may take 5 s; with a time-out of 3 s it may take all 3.
  curl_easy_setopt(post, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(options_.time_out, kLongestConnect).count()));
  // Keeps libcurl from using signals for its time-outs, which do not suit a program with several
  // threads.
  curl_easy_setopt(post, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(post, CURLOPT_WRITEFUNCTION, &Discard);
  // libcurl calls the progress callback only with this option off.
  curl_easy_setopt(post, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(post, CURLOPT_XFERINFOFUNCTION, &GiveUpWhenStopping);
  curl_easy_setopt(post, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stopping));
  curl_easy_setopt(post, CURLOPT_ERRORBUFFER, error);
  const CURLcode done = curl_easy_perform(post);
  if (done != CURLE_OK) {
    return *error != '\0' ? std::string(error) : std::string(curl_easy_strerror(done));
  }
  long status = 0;
  curl_easy_getinfo(post, CURLINFO_RESPONSE_CODE, &status);
  // Redirects are not followed, libcurl's default, so a 302 comes back as "it answered 302".
  return status >= 200 && status < 300 ? "" : "it answered " + std::to_string(status);
}

}  // namespace alerts
