#pragma once

#include <map>
#include <optional>
#include <string>

namespace line {

// Why a libpq connection string may not be used: it cannot be parsed, or it holds a secret (a
// password, or the pass phrase of the client's key) in any of the spellings libpq reads. Empty
// when it may. The answer never repeats any part of the string: a string that cannot be parsed
// may hold a password where the parser stopped, and libpq's own message quotes that part.
std::string ConnectionStringProblem(const std::string& conninfo);

// The options a connection string sets (of either form, as libpq reads them), by their keyword;
// nothing for one that ConnectionStringProblem refuses.
std::optional<std::map<std::string, std::string>> ConnectionOptions(const std::string& conninfo);
// A connection string of the options given, each value quoted as libpq reads it where it must be.
std::string ConnectionString(const std::map<std::string, std::string>& options);

}  // namespace line
