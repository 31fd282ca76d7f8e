/*
 * Makes and checks what a login needs, on OpenSSL: random passwords, and client certificates
 * signed by an authority whose certificate and key arrive as PEM. PEM text becomes owned OpenSSL
 * objects on the way in and Written turns them back into text on the way out, so callers handle
 * strings alone. StillHolds answers for a certificate made earlier; where it gives nothing,
 * SignClientCertificate makes another on a new key. OpenSSL's error queue is shared by all of
 * this, so Failure and StillHolds empty it to keep an old error out of a later message.
 */
#include "admin/credentials.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <ctime>
#include <functional>
#include <memory>

namespace admin {

namespace {

// The freeing function is a template argument, so the deleter has no state and the aliases below
// need nothing but the raw pointer when made.
template <typename T, void (*Free)(T*)>
struct Freed {
  void operator()(T* pointer) const { Free(pointer); }
};
using Bio = std::unique_ptr<BIO, Freed<BIO, BIO_free_all>>;
using Certificate = std::unique_ptr<X509, Freed<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Freed<EVP_PKEY, EVP_PKEY_free>>;
using Number = std::unique_ptr<BIGNUM, Freed<BIGNUM, BN_free>>;

// OpenSSL's last word on what failed, after ours.
std::string Failure(const std::string& what) {
  // ERR_get_error takes the oldest error of the queue, the one nearest the cause; the rest is
  // cleared so that it cannot turn up in a later message.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::array<char, 256> text{};
  if (code != 0) {
    ERR_error_string_n(code, text.data(), text.size());
  }
  return what + (code != 0 ? std::string(" (") + text.data() + ")" : std::string());
}

// The BIO reads the string's own bytes without copying them, so `pem` must outlive it.
Bio Reading(const std::string& pem) {
  return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// Reads the first certificate in the text. Null means none could be read, with OpenSSL's reason
// left in the queue for the caller to report or clear.
Certificate CertificateOf(const std::string& pem) {
  const Bio bio = Reading(pem);
  return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key KeyOf(const std::string& pem) {
  const Bio bio = Reading(pem);
  return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Runs `write` on a memory BIO and returns what it wrote; an empty string stands for failure.
std::string Written(const std::function<int(BIO*)>& write) {
  const Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) {
    return {};
  }
  // BIO_get_mem_data points into the BIO's own buffer, which goes when `bio` does, so the string
  // copies it first.
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// The day a certificate ends, YYYY-MM-DD.
std::string EndOf(const X509* certificate) {
  // Certificate times are in GMT and are not converted, so this is the GMT day; empty when the
  // time cannot be read.
  std::tm end{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &end) != 1) {
    return {};
  }
  std::array<char, 16> day{};
  std::strftime(day.data(), day.size(), "%Y-%m-%d", &end);
  return day.data();
}

std::string CommonNameOf(const X509* certificate) {
  std::array<char, 256> name{};
  // The length is -1 when the subject has no common name, which gives an empty string here.
  const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName,
                                               name.data(), static_cast<int>(name.size()));
  return length > 0 ? std::string(name.data(), static_cast<std::size_t>(length)) : std::string();
}

bool AddExtension(X509* certificate, X509V3_CTX& context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  // X509_add_ext adds a copy (-1: after the others), so the extension is still ours to free,
  // whether it was added or not; freeing null does nothing.
  const bool added = extension != nullptr && X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate holds no longer than the authority that signed it: a chain that has ended is no
// chain.
bool EndsWithTheAuthority(X509* certificate, const X509* authority) {
  return ASN1_TIME_compare(X509_get0_notAfter(certificate), X509_get0_notAfter(authority)) <= 0 ||
         X509_set1_notAfter(certificate, X509_get0_notAfter(authority)) == 1;
}

// A random serial number of 64 bits, as certificate authorities give them.
bool SetSerial(X509* certificate) {
  const Number serial(BN_new());
  return serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

}  // namespace

std::string RandomPassword() {
  // 62 letters and digits. Bytes 0, 62, 124 and 186 all give 'A', four chances for each letter;
  // without the limit below, 248 to 255 would give 'A' to 'H' a fifth.
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string password;
  // One batch of 64 bytes is nearly always enough for 32 letters, as 8 values in 256 are dropped;
  // if too many are, another batch is drawn.
  while (password.size() < static_cast<std::size_t>(kPasswordLength)) {
    std::array<unsigned char, 64> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
      return {};
    }
    for (const unsigned char byte : bytes) {
      // 248 is the largest multiple of 62 below 256: the letters come out evenly.
      if (byte < 248 && password.size() < static_cast<std::size_t>(kPasswordLength)) {
        password += kLetters[byte % 62];
      }
    }
  }
  return password;
}

std::optional<std::string> AuthorityCertificate(const std::string& pem, std::string& error) {
  const Certificate authority = CertificateOf(pem);
  if (!authority) {
    error = Failure("not a certificate in PEM");
    return std::nullopt;
  }
  // Any answer but 0 passes, so older kinds of authority, such as a self-signed version 1 root,
  // are taken too.
  if (X509_check_ca(authority.get()) == 0) {
    error = "a certificate that may not sign others (not a certificate authority's)";
    return std::nullopt;
  }
  // Written anew from the parsed certificate, so other text or further certificates in `pem` are
  // dropped.
  return Written([&](BIO* bio) { return PEM_write_bio_X509(bio, authority.get()); });
}

std::optional<Credentials> SignClientCertificate(const std::string& authority_pem,
                                                 const std::string& authority_key_pem,
                                                 const std::string& role, std::string& error) {
  const Certificate authority = CertificateOf(authority_pem);
  const Key authority_key = KeyOf(authority_key_pem);
  if (!authority || !authority_key) {
    error = Failure(!authority ? "the authority's certificate cannot be read"
                               : "the authority's key cannot be read (a key with a pass phrase "
                                 "is not taken)");
    return std::nullopt;
  }
  // Signing with a key that is not the certificate's would succeed, but nothing could then verify
  // the result against the authority, so the pair is checked first.
  if (X509_check_private_key(authority.get(), authority_key.get()) != 1) {
    ERR_clear_error();
    error = "the authority's key is not its certificate's";
    return std::nullopt;
  }
  const Key key(EVP_EC_gen("P-256"));
  const Certificate made(X509_new());
  // The subject belongs to `made` and is filled in place below; it must not be freed.
  X509_NAME* subject = made ? X509_get_subject_name(made.get()) : nullptr;
  X509V3_CTX context;
  // The chain stops at the first failure. Version 2 means X.509 v3, which extensions need. The
  // start lies 300 seconds back, so a server whose clock is up to five minutes slow still accepts
  // the certificate. The end must be set before EndsWithTheAuthority compares it: with an
  // authority that has 100 days left, the 1096 days shrink to those 100.
  const bool built =
      key && made && X509_set_version(made.get(), 2) == 1 && SetSerial(made.get()) &&
      X509_set_issuer_name(made.get(), X509_get_subject_name(authority.get())) == 1 &&
      X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(role.c_str()), -1, -1,
                                 0) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(made.get()), -300) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(made.get()), 86400L * kCertificateDays) != nullptr &&
      X509_set_pubkey(made.get(), key.get()) == 1 &&
      EndsWithTheAuthority(made.get(), authority.get());
  // The context lets the key identifiers be derived from both certificates, so the new public key
  // must be in place. When `built` is false it stays unset, and the && below keeps it from being
  // used.
  if (built) {
    X509V3_set_ctx(&context, authority.get(), made.get(), nullptr, nullptr, 0);
  }
  // The signature covers the extensions, so X509_sign comes last; it returns the signature's size,
  // hence > 0.
  const bool signed_ =
      built && AddExtension(made.get(), context, NID_basic_constraints, "critical,CA:FALSE") &&
      AddExtension(made.get(), context, NID_key_usage, "critical,digitalSignature") &&
      AddExtension(made.get(), context, NID_ext_key_usage, "clientAuth") &&
      AddExtension(made.get(), context, NID_subject_key_identifier, "hash") &&
      AddExtension(made.get(), context, NID_authority_key_identifier, "keyid") &&
      X509_sign(made.get(), authority_key.get(), EVP_sha256()) > 0;
  if (!signed_) {
    error = Failure("the certificate could not be made or signed");
    return std::nullopt;
  }
  Credentials credentials{Written([&](BIO* bio) { return PEM_write_bio_X509(bio, made.get()); }),
                          Written([&](BIO* bio) {
                            // No cipher is given, so the key is written without a pass phrase: the
                            // returned text must be kept secret.
                            return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0,
                                                            nullptr, nullptr);
                          }),
                          EndOf(made.get())};
  if (credentials.certificate.empty() || credentials.key.empty()) {
    error = Failure("the certificate or its key could not be written");
    return std::nullopt;
  }
  return credentials;
}

std::optional<std::string> StillHolds(const std::string& certificate, const std::string& key,
                                      const std::string& authority_pem, const std::string& role) {
  const Certificate made = CertificateOf(certificate);
  const Certificate authority = CertificateOf(authority_pem);
  const Key made_key = KeyOf(key);
  // Unreadable input is an ordinary "no" here, not an error to report, so its traces are cleared.
  ERR_clear_error();
  if (!made || !authority || !made_key) {
    return std::nullopt;
  }
  EVP_PKEY* signer = X509_get0_pubkey(authority.get());
  // A new one would end no later than the authority does.
  std::time_t soon = std::time(nullptr) + 86400L * kKeptCertificateDays;
  // With 10 days left a certificate is normally given up, but not when the authority ends at that
  // same moment, since a new one would be cut to the same end.
  const bool lasts =
      X509_cmp_time(X509_get0_notAfter(made.get()), &soon) > 0 ||
      ASN1_TIME_compare(X509_get0_notAfter(made.get()), X509_get0_notAfter(authority.get())) >= 0;
  const bool holds = CommonNameOf(made.get()) == role && signer != nullptr &&
                     X509_verify(made.get(), signer) == 1 &&
                     X509_check_private_key(made.get(), made_key.get()) == 1 && lasts;
  ERR_clear_error();
  return holds ? std::optional(EndOf(made.get())) : std::nullopt;
}

}  // namespace admin
