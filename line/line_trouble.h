#pragma once

#include <string>

#include "record/trouble.h"

namespace line {

// What the forwarder and the state sender meet on the line's database, for the station's
// notice: the cause in a few words that fit the notice panel ("line: ..."), and the whole of it,
// libpq's or the server's words, with what to do about it, for the tool tip and the log. No
// notice names a right the role has: a state the database does not take says so in words of its
// own, whatever happens to the units, and the other way round.

// The units could not be forwarded: `what` failed for the reason `error`.
record::Trouble ForwardingTrouble(const std::string& what, const std::string& error);
// The line's tables are of an older version than the station's.
record::Trouble LineVersionTrouble(int version, int needed);
// The units the line's database refused, kept at the station: none when none.
record::Trouble LineRefusalTrouble(int refused);
// The station's state was not taken at all, or refused for what it holds (a text its encoding
// cannot hold, ...).
record::Trouble StateNotSentTrouble(const std::string& error);
record::Trouble StateRefusalTrouble(const std::string& error);

// The server's reason for refusing a unit or a state: the first line of its message, without
// "ERROR:".
std::string ServerReason(const std::string& error);

}  // namespace line
