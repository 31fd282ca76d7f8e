#pragma once

#include <optional>
#include <string>

namespace admin {

// What a station or a reader logs in with, made by the line's owner: a password of its own, or
// a client certificate signed by the line's certificate authority (OpenSSL's libcrypto).

// A password of kPasswordLength letters and digits from the system's random source (about 190
// bits); empty when the source fails.
inline constexpr int kPasswordLength = 32;
std::string RandomPassword();

// A client certificate and its key, both PEM, and the day its certificate ends (YYYY-MM-DD).
struct Credentials {
  std::string certificate;
  std::string key;
  std::string valid_until;
};

// How long a certificate it signs holds, and how long one already made must still hold to be
// kept rather than signed anew.
inline constexpr int kCertificateDays = 1096;
inline constexpr int kKeptCertificateDays = 30;

// The authority's certificate, PEM, once checked: a certificate that may sign others. Nothing,
// with why, when it is not.
std::optional<std::string> AuthorityCertificate(const std::string& pem, std::string& error);

// Signs, with the authority's certificate and key (PEM), a certificate for `role` (its subject's
// common name, as PostgreSQL's "cert" login reads it) on a new key: a client's, for
// kCertificateDays or until the authority ends, whichever is sooner. Nothing, with why, when the
// key is not the certificate's or cannot sign.
std::optional<Credentials> SignClientCertificate(const std::string& authority_pem,
                                                 const std::string& authority_key_pem,
                                                 const std::string& role, std::string& error);

// Whether `certificate` (PEM) names `role`, was signed by the authority, goes with `key` and
// holds for kKeptCertificateDays more (or as long as the authority does): then it is kept, with
// the day it ends.
std::optional<std::string> StillHolds(const std::string& certificate, const std::string& key,
                                      const std::string& authority_pem, const std::string& role);

}  // namespace admin
