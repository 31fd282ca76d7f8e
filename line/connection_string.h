#pragma once

#include <string>

namespace line {

// Why a libpq connection string may not be used: it cannot be parsed, or it holds a secret (a
// password, or the pass phrase of the client's key) in any of the spellings libpq reads. Empty
// when it may. The answer never repeats any part of the string: a string that cannot be parsed
// may hold a password where the parser stopped, and libpq's own message quotes that part.
std::string ConnectionStringProblem(const std::string& conninfo);

}  // namespace line
