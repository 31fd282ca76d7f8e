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
// The same, the latest refused because the station's clock is ahead of the line's.
record::Trouble ClockAheadTrouble(int refused);
// The station's state was not taken at all, or refused for what it holds (a text its encoding
// cannot hold, ...).
record::Trouble StateNotSentTrouble(const std::string& error);
record::Trouble StateRefusalTrouble(const std::string& error);

// The line's owner renamed the station `from` to `to`: its units and state go to the line under
// the new name; none when they are the same.
record::Trouble RenamedTrouble(const std::string& from, const std::string& to);

// The line's owner has mapped the role to no station: no unit or state of it is taken.
record::Trouble NoStationTrouble(const std::string& role);
// Why a unit recorded under `unit_station` is set aside: the role stands for other stations.
std::string NotItsStationReason(const std::string& unit_station, const std::string& role,
                                const std::string& stations);

// What the line's owner runs so that the line takes what it refused for `brief` (a notice's cause
// without its "line: ") from `role` as `station`; "" when the refusal is not the owner's to mend.
std::string OwnerMends(const std::string& brief, const std::string& role,
                       const std::string& station);

// A state the line refused for who its role is (refused_states), as the role's tool told it: the
// role, the station it asked to write as (its word, nothing more), the stations the line says
// the role stands for (", " between them), the cause, and whether the station asked is another
// role's. A refusal is the role's: it says nothing of the station it named.
struct RoleRefusal {
  std::string role;
  std::string asked;
  std::string stands_for;
  std::string cause;
  bool asked_taken = false;
};
// What a refusal is shown and alerted under: the role's own station (the first it stands for),
// or, for a role that stands for none, the role itself (RoleSubject).
std::string RefusalSubject(const RoleRefusal& refusal);
// A role as a subject of the page and the alerts: "role NAME" (a station's name has no space, so
// that no station is taken for it).
std::string RoleSubject(const std::string& role);
// A subject (a station's name, or a role's subject) as a person reads it: no character of it
// can pass for another (quoting::ShownName).
std::string ShownSubject(const std::string& subject);
// What the refusal says and what mends it, the names shown as ShownSubject shows them and the
// commands quoted for a POSIX shell: "role st1 tried to write as st2, another station's: ...".
std::string RefusalText(const RoleRefusal& refusal);

// Whether a station's state was refused for the role it writes as (one that stands for no station,
// or for another, or may not write states): the owner's to mend.
bool RefusedForItsRole(const std::string& error);

// Whether a connection was refused for a cause that stays until a person mends it (no such role
// or database, a login or a certificate refused), not for one that passes (a server away).
bool RefusedForGood(const std::string& error);

// The server's reason for refusing a unit or a state: the first line of its message, without
// "ERROR:".
std::string ServerReason(const std::string& error);

}  // namespace line
