/*
 * Issues and verifies signed browser cookies with no table of sessions. The constructor derives
 * the signing secret from the key; Cookie signs a browser's id and end time with it, and Check
 * recomputes that signature before it believes either. NewBrowser and Renewed only fill in a
 * Browser, so what they return proves nothing until Cookie has signed it. Times are passed in as
 * seconds, so one `now` can serve a whole request.
 */
#include "live/access_key.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <chrono>

namespace live {

namespace {

constexpr std::size_t kIdDigits = 32;
constexpr std::size_t kMacDigits = 64;
// Twelve digits stay far below the 64-bit limit, so the conversion in Check cannot overflow.
constexpr std::size_t kMostEndsDigits = 12;
// A cookie may end this much later than one given now would, for a clock set back a little.
constexpr std::int64_t kClockSlackSeconds = 60 * 60;

bool AreHexDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool AreDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The loop runs over the whole secret with no early exit; differing lengths already leave a
// nonzero bit in `differs`, so a matching prefix is not enough.
bool SameSecret(std::string_view secret, std::string_view given) {
  std::size_t differs = secret.size() ^ given.size();
  for (std::size_t i = 0; i < secret.size(); ++i) {
    differs |= static_cast<unsigned char>(secret[i] ^ (i < given.size() ? given[i] : 0));
  }
  return differs == 0;
}

}  // namespace

// The secret is the key's HMAC of a text of its own: one made for another purpose (the single
// token every browser once shared, say) is never the secret.
AccessKey::AccessKey(const std::string& key)
    : key_(key),
      secret_(key.empty() ? QByteArray()
                          : QMessageAuthenticationCode::hash(
                                "qrmx770 live page: each browser's cookie",
                                QByteArray::fromStdString(key), QCryptographicHash::Sha256)) {}

// Without needed(), an empty key would match an empty `given`.
bool AccessKey::IsTheKey(std::string_view given) const {
  return needed() && SameSecret(key_, given);
}

AccessKey::Browser AccessKey::NewBrowser(std::int64_t now) {
  std::array<quint32, 4> bits{};
  QRandomGenerator::system()->fillRange(bits.data(), bits.size());  // the system's CSPRNG
  const QByteArray id(reinterpret_cast<const char*>(bits.data()),
                      static_cast<qsizetype>(sizeof bits));
  return {.id = id.toHex().toStdString(), .ends = now + kCookieSeconds};
}

std::string AccessKey::Mac(std::string_view text) const {
  return QMessageAuthenticationCode::hash(
             QByteArray(text.data(), static_cast<qsizetype>(text.size())), secret_,
             QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

std::string AccessKey::Cookie(const Browser& browser) const {
  const std::string signed_part = browser.id + "." + std::to_string(browser.ends);
  return signed_part + "." + Mac(signed_part);
}

std::optional<AccessKey::Browser> AccessKey::Check(std::string_view cookie,
                                                   std::int64_t now) const {
  // With a ten-digit end time, first is 32, last is 43 and the size 108. Without a dot, first is
  // npos and fails the length test before substr is reached.
  const std::size_t first = cookie.find('.');
  const std::size_t last = cookie.rfind('.');
  if (!needed() || first != kIdDigits || last == first || last - first - 1 > kMostEndsDigits ||
      cookie.size() - last - 1 != kMacDigits) {
    return std::nullopt;
  }
  const std::string_view id = cookie.substr(0, first);
  const std::string_view ends = cookie.substr(first + 1, last - first - 1);
  if (ends.empty() || !AreHexDigits(id) || !AreDigits(ends) ||
      !SameSecret(Mac(cookie.substr(0, last)), cookie.substr(last + 1))) {
    return std::nullopt;
  }
  // Only digits, one to twelve of them, get here, so stoll does not throw.
  const std::int64_t until = std::stoll(std::string(ends));
  if (until <= now || until > now + kCookieSeconds + kClockSlackSeconds) {
    return std::nullopt;
  }
  return Browser{.id = std::string(id), .ends = until};
}

std::optional<AccessKey::Browser> AccessKey::Renewed(const Browser& browser, std::int64_t now) {
  // Renews once at most 518400 of the 604800 seconds remain. An ended cookie would pass too, so
  // the browser should come from Check.
  if (browser.ends - now > kCookieSeconds - kRenewAfterSeconds) {
    return std::nullopt;
  }
  return Browser{.id = browser.id, .ends = now + kCookieSeconds};
}

std::int64_t AccessKey::Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace live
