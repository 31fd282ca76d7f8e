#pragma once

#include <string>
#include <utility>

namespace line {
class LineStore;
}

namespace admin {

// What the line's owner does with commands rather than SQL: adds a station (its login role, its
// rights, the station it stands for, and the files its PC needs) or a reader, removes or renames
// a station, orders what becomes of the units a station set aside, sets the line's time zone,
// lists the stations and checks the whole line. Each runs in one transaction on the owner's
// connection, changes only what is not as it should be (so that running it twice changes
// nothing more), and says what it did and what the owner still has to do; or, having changed
// nothing, the exact right or step it lacks.

struct Done {
  Done(std::string said_ = {}, std::string refused_ = {}, bool wrong_ = false)
      : said(std::move(said_)), refused(std::move(refused_)), wrong(wrong_) {}
  std::string said;     // what it did, and what is left to do
  std::string refused;  // why it changed nothing; empty when it did its work
  bool wrong = false;   // refused for what it was asked (a time zone the server does not know)
  std::string noted;    // check: what is no fault but worth knowing (a station not heard yet)
};

// Why a station's or a role's name given to a command cannot be one; empty when it can.
std::string StationNameProblem(const std::string& name);
std::string RoleNameProblem(const std::string& role);

// How a station's or a reader's PC logs in, and where its files go.
struct LoginFiles {
  std::string folder;         // the kit's folder; empty: no files
  bool password = false;      // a password of its own (kept in the kit's password file)
  std::string authority;      // the line's authority's certificate file (root.crt)
  std::string authority_key;  // with its key: a client certificate for the role
  std::string host;           // the line's server as the PC reaches it; empty: as the owner does
};

// `owner_conninfo` is the owner's own connection string: the PC's is made from it (its host,
// port and database, with the role's name), and the commands it prints name it.
Done AddStation(line::LineStore& store, const std::string& owner_conninfo,
                const std::string& station, std::string role, const LoginFiles& files);
Done AddReader(line::LineStore& store, const std::string& owner_conninfo, const std::string& role,
               const LoginFiles& files);
Done RemoveStation(line::LineStore& store, const std::string& owner_conninfo,
                   const std::string& station);
Done RenameStation(line::LineStore& store, const std::string& owner_conninfo,
                   const std::string& from, const std::string& to);
// The station's tool lets in (under the station's name) or dismisses every unit it set aside,
// the next time it reaches the line.
Done OrderOnSetAside(line::LineStore& store, const std::string& owner_conninfo,
                     const std::string& station, bool let_in);
Done SetTimeZone(line::LineStore& store, const std::string& zone);
// How many days the line keeps each station's changes of state (the line's tables say at most
// kMostStateChangeDays).
inline constexpr int kMostStateChangeDays = 3660;
Done KeepStateChanges(line::LineStore& store, const std::string& owner_conninfo,
                      const std::string& days);
// No role but the owner may create in the line's schema any more.
Done CloseSchema(line::LineStore& store, const std::string& owner_conninfo);
Done ListStations(line::LineStore& store, const std::string& owner_conninfo);
// Everything check finds, each with what mends it (`said` empty when the line is as it should
// be), and what it could not see or is worth knowing (`noted`).
Done CheckLine(line::LineStore& store, const std::string& owner_conninfo);

// The command that does `what` (add-station bench-7 --role station7) on the line of
// `owner_conninfo`, as a shell takes it.
std::string OwnersCommand(const std::string& owner_conninfo, const std::string& what);

}  // namespace admin
