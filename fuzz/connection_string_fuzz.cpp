// line/connection_string.cpp on connection strings made of arbitrary bytes, with libpq's own
// parser as the judge: nothing crashes; a string that holds a password is refused without the
// answer repeating it; and a string written of options reads back as those options. A broken
// rule stops the fuzzer with the input saved.
#include <fuzzer/FuzzedDataProvider.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "line/connection_string.h"

namespace {

// A password no text of ours holds, nor any position or part of one.
constexpr char kMarker[] = "Zq7SecretMarkerXw";

[[noreturn]] void Broken(const char* rule, const std::string& conninfo, const std::string& said) {
  std::fprintf(stderr, "broken rule: %s\nconnection string (%zu bytes): ", rule, conninfo.size());
  for (const char c : conninfo) {
    std::fprintf(stderr, "\\x%02x", static_cast<unsigned char>(c));
  }
  std::fprintf(stderr, "\nsaid: %s\n", said.c_str());
  std::abort();
}

// libpq's keywords, as libpq itself lists them.
const std::vector<std::string>& Keywords() {
  static const std::vector<std::string> keywords = [] {
    std::vector<std::string> all;
    PQconninfoOption* defaults = PQconndefaults();
    for (const PQconninfoOption* option = defaults; option->keyword != nullptr; ++option) {
      all.emplace_back(option->keyword);
    }
    PQconninfoFree(defaults);
    return all;
  }();
  return keywords;
}

bool Secret(const std::string& keyword) {
  return keyword == "password" || keyword == "sslpassword";
}

// What libpq reads of a string: nothing when it cannot parse it; else whether a secret is set.
std::optional<bool> HoldsSecret(const std::string& conninfo) {
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
  if (options == nullptr) {
    return std::nullopt;
  }
  bool secret = false;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    secret = secret || (Secret(option->keyword) && option->val != nullptr && option->val[0] != 0);
  }
  PQconninfoFree(options);
  return secret;
}

// Options of fuzz bytes: keywords from libpq's list, values of any bytes but NUL.
std::map<std::string, std::string> Options(FuzzedDataProvider& fuzz, bool secrets) {
  std::map<std::string, std::string> options;
  for (int count = fuzz.ConsumeIntegralInRange(0, 6); count > 0; --count) {
    const std::string& keyword =
        Keywords()[fuzz.ConsumeIntegralInRange<std::size_t>(0, Keywords().size() - 1)];
    std::string value = fuzz.ConsumeRandomLengthString(64);
    value.erase(std::remove(value.begin(), value.end(), '\0'), value.end());
    if (secrets || !Secret(keyword)) {
      options[keyword] = value;
    }
  }
  return options;
}

// The string refused is refused without the marker in its answer, whenever libpq cannot read
// it or reads a secret from it (the fuzz bytes around the marker may make it part of another
// option: an unclosed quote, say); a string libpq reads without a secret may be used.
void RefusedWithoutTheSecret(const std::string& conninfo, bool must_refuse) {
  const std::string problem = line::ConnectionStringProblem(conninfo);
  if (problem.find(kMarker) != std::string::npos) {
    Broken("the answer repeats the password", conninfo, problem);
  }
  const std::optional<bool> secret = HoldsSecret(conninfo);
  const bool refuse = must_refuse || !secret || *secret;
  if (problem.empty() == refuse) {
    Broken(refuse ? "a password, or a string libpq cannot read, is let through"
                  : "a string libpq reads without a secret is refused",
           conninfo, problem);
  }
  if (line::ConnectionOptions(conninfo).has_value() == refuse) {
    Broken("ConnectionOptions disagrees with ConnectionStringProblem", conninfo, problem);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fuzz(data, size);
  const std::string marker = kMarker;
  switch (fuzz.ConsumeIntegralInRange(0, 6)) {
    case 0: {  // the key=value form, the password between fuzz bytes
      const std::string before = fuzz.ConsumeRandomLengthString(256);
      RefusedWithoutTheSecret(
          before + " password=" + marker + " " + fuzz.ConsumeRandomLengthString(256), false);
      break;
    }
    case 1: {  // the same, quoted, or as the client key's pass phrase
      const std::string before = fuzz.ConsumeRandomLengthString(256);
      const char* keyword = fuzz.ConsumeBool() ? " password='" : " sslpassword='";
      RefusedWithoutTheSecret(
          before + keyword + marker + "' " + fuzz.ConsumeRandomLengthString(256), false);
      break;
    }
    case 2: {  // the URI form, the password after the user
      const std::string scheme = fuzz.ConsumeBool() ? "postgresql://" : "postgres://";
      const std::string user = fuzz.ConsumeRandomLengthString(64);
      RefusedWithoutTheSecret(
          scheme + user + ":" + marker + "@" + fuzz.ConsumeRandomLengthString(256), false);
      break;
    }
    case 3: {  // the URI form, the password as a parameter
      const std::string before = fuzz.ConsumeRandomLengthString(256);
      const char* separator = fuzz.ConsumeBool() ? "?" : "&";
      RefusedWithoutTheSecret("postgresql://" + before + separator + "password=" + marker +
                                  fuzz.ConsumeRandomLengthString(256),
                              false);
      break;
    }
    case 4: {  // a password after options of ours: always refused
      const std::string written = line::ConnectionString(Options(fuzz, false));
      RefusedWithoutTheSecret(written + (written.empty() ? "" : " ") + "password=" + marker, true);
      break;
    }
    case 5: {  // options written and read back
      const std::map<std::string, std::string> options = Options(fuzz, true);
      const std::string written = line::ConnectionString(options);
      bool secret = false;
      for (const auto& [keyword, value] : options) {
        secret = secret || (Secret(keyword) && !value.empty());
      }
      const auto read = line::ConnectionOptions(written);
      if (secret ? read.has_value() : read != options) {
        Broken(secret ? "options with a secret read back" : "options do not read back as written",
               written, line::ConnectionStringProblem(written));
      }
      break;
    }
    default: {  // any bytes at all: nothing crashes, and the answers agree with libpq
      const std::string conninfo = fuzz.ConsumeRemainingBytesAsString();
      RefusedWithoutTheSecret(conninfo, false);
      break;
    }
  }
  return 0;
}
