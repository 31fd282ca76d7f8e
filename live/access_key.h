#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace live {

// The line's access key and the cookies it gives the browsers that give it. Each such browser
// gets a cookie of its own, "ID.ENDS.MAC": the browser's id (128 random bits, as 32 hex digits),
// when the cookie ends (seconds since 1970, UTC) and an HMAC-SHA-256 of both (as 64 hex digits)
// keyed by a secret made from the key. Nothing is kept of a browser: its cookie proves itself, an
// altered or forged one proves nothing, and a new key ends every cookie. A cookie lasts a week and
// is given anew, with the same id, once a day of it has passed: a browser that uses the page
// keeps it, and one left unused for a week (a browser gone, a copy nobody uses) has ended.
class AccessKey {
 public:
  static constexpr std::int64_t kCookieSeconds = 7 * 24 * 60 * 60;
  static constexpr std::int64_t kRenewAfterSeconds = 24 * 60 * 60;

  AccessKey() = default;  // no key: the page asks none
  explicit AccessKey(const std::string& key);

  bool needed() const { return !key_.empty(); }
  // Whether `given` is the key, compared in a time that depends neither on where they differ
  // nor on the given one's length.
  bool IsTheKey(std::string_view given) const;

  // A browser known by its cookie.
  struct Browser {
    std::string id;
    std::int64_t ends = 0;  // when its cookie ends
  };
  // A browser that has just given the key, its cookie to end a week from `now`.
  static Browser NewBrowser(std::int64_t now);
  // The browser's cookie.
  std::string Cookie(const Browser& browser) const;
  // The browser whose cookie this is (text a client sent), at `now`: nothing when it is not one
  // of this key's, has ended, or ends later than a cookie given now would (by more than an hour,
  // for a clock set back).
  std::optional<Browser> Check(std::string_view cookie, std::int64_t now) const;
  // The browser, its cookie given anew at `now`, when a day of it has passed.
  static std::optional<Browser> Renewed(const Browser& browser, std::int64_t now);

  // Seconds since 1970, UTC, by this machine's clock.
  static std::int64_t Now();

 private:
  std::string Mac(std::string_view text) const;

  std::string key_;
  QByteArray secret_;  // made from the key, for the cookies alone
};

}  // namespace live
