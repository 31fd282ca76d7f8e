#include "line/connection_string.h"

#include <libpq-fe.h>

#include <array>
#include <string_view>

namespace line {

namespace {

// libpq's messages for a string it cannot parse, by how they begin, each said in our words.
struct ParseFailure {
  std::string_view libpq_says;
  const char* problem;
};
// The size must equal the number of rows: a leftover element would have an empty prefix, which
// every message starts with, and a null problem.
constexpr std::array<ParseFailure, 12> kParseFailures = {{
    {"missing \"=\" after", "a word without \"=\" (a value with spaces goes in single quotes)"},
    {"invalid connection option", "an option libpq does not know"},
    {"unterminated quoted string", "a quote that is not closed"},
    {"end of string reached when looking for matching \"]\"",
     "an IPv6 address without its closing \"]\""},
    {"IPv6 host address may not be empty", "an empty IPv6 address"},
    {"unexpected character", "a character where \":\" or \"/\" belongs"},
    {"extra key/value separator", "a query parameter with a second \"=\""},
    {"missing key/value separator", "a query parameter without \"=\""},
    {"invalid URI query parameter", "a query parameter libpq does not know"},
    {"invalid percent-encoded token", "a \"%\" not followed by two hexadecimal digits"},
    {"forbidden value %00", "\"%00\", which libpq refuses"},
    {"unexpected spaces found", "a space, which a URI spells %20"},
}};

// Where the part libpq quoted (the last "..." in its message) is in the string, as a character
// position, or nothing when it cannot be told apart from the whole string.
std::string WhereQuoted(const std::string& conninfo, std::string_view message) {
  const std::size_t close = message.rfind('"');
  // A quote at position 0 has nothing before it, and close - 1 would wrap round to a search of the
  // whole message.
  const std::size_t open = close == std::string_view::npos || close == 0
                               ? std::string_view::npos
                               : message.rfind('"', close - 1);
  if (open == std::string_view::npos || close - open < 2) {
    return {};
  }
  const std::string_view quoted = message.substr(open + 1, close - open - 1);
  const std::size_t at = conninfo.find(quoted);
  // For "host=a port" libpq quotes "port", found at index 7 and told as character 8. A quote of
  // the whole string would always give character 1, so it gets no position.
  if (at == std::string::npos || quoted.size() == conninfo.size()) {
    return {};
  }
  return " at character " + std::to_string(at + 1);
}

std::string ParseFailureInOurWords(const std::string& conninfo, std::string_view message) {
  for (const ParseFailure& failure : kParseFailures) {
    if (message.starts_with(failure.libpq_says)) {
      return std::string("not a connection string: ") + failure.problem +
             WhereQuoted(conninfo, message);
    }
  }
  // Reached by wording the table lacks, a translated message included; libpq's text is still not
  // passed on.
  return "not a connection string libpq can read";
}

// The options that hold a secret, and what to do instead of writing it in the string.
struct SecretOption {
  std::string_view keyword;
  const char* refusal;
};
constexpr std::array<SecretOption, 2> kSecretOptions = {{
    {"password",
     "a password in the connection string is refused; put it in PostgreSQL's password file "
     "(pgpass.conf, or ~/.pgpass)"},
    {"sslpassword",
     "a client key's pass phrase in the connection string is refused; use a key without one, "
     "readable by the station's user alone"},
}};

}  // namespace

std::string ConnectionStringProblem(const std::string& conninfo) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &message);
  if (options == nullptr) {
    const std::string why = message != nullptr ? ParseFailureInOurWords(conninfo, message)
                                               : "not a connection string: out of memory";
    // Freed only after the reason is built from it; PQfreemem accepts null.
    PQfreemem(message);
    return why;
  }
  std::string refusal;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    for (const SecretOption& secret : kSecretOptions) {
      // PQconninfoParse fills in no defaults, so a null value means the string did not give the
      // option. An empty value is no secret, and the first refusal found stands.
      if (refusal.empty() && option->keyword == secret.keyword && option->val != nullptr &&
          option->val[0] != '\0') {
        refusal = secret.refusal;
      }
    }
  }
  PQconninfoFree(options);
  return refusal;
}

std::optional<std::map<std::string, std::string>> ConnectionOptions(const std::string& conninfo) {
  if (!ConnectionStringProblem(conninfo).empty()) {
    return std::nullopt;
  }
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
  if (options == nullptr) {
    return std::nullopt;
  }
  std::map<std::string, std::string> set;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val != nullptr) {
      set[option->keyword] = option->val;
    }
  }
  PQconninfoFree(options);
  return set;
}

std::string ConnectionString(const std::map<std::string, std::string>& options) {
  std::string conninfo;
  for (const auto& [keyword, value] : options) {
    // libpq ends a value that is not quoted at any white space (isspace), and reads ' and \ in
    // it: such a value is quoted, or it would set another option.
    const bool plain = !value.empty() && value.find_first_of(" \t\n\r\v\f'\\") == std::string::npos;
    std::string written = plain ? value : "'";
    if (!plain) {
      for (const char c : value) {
        written += c == '\'' || c == '\\' ? std::string{'\\', c} : std::string(1, c);
      }
      written += "'";
    }
    conninfo += (conninfo.empty() ? "" : " ") + keyword + "=" + written;
  }
  return conninfo;
}

}  // namespace line
