// The line's stations as the owner lists them, and the whole line checked: every role's rights,
// the roles that write but stand for no station, the readers, the line's clock and the server's
// pg_hba.conf as far as the owner can see it.
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "admin/line_init.h"
#include "admin/line_owner.h"
#include "admin/owner_sql.h"
#include "alerts/attention.h"
#include "line/line_schema.h"
#include "line/line_store.h"
#include "quoting/quoting.h"

namespace admin {

namespace {

// Each station of the line ($1 the line's time zone), as the owner sees it.
struct Station {
  std::string station;
  std::string role;
  // False when station_roles names a role that pg_roles does not have; the fields about rights
  // then say nothing.
  bool exists = false;
  bool login = false;
  bool adds_units = false;
  bool writes_state = false;
  // How many sessions the role has open now, as text.
  std::string connections;
  // In the line's time zone; empty when the station has no recorded time.
  std::string heard;
  std::string tool;
  // The first 200 characters of the trouble the station last stored in its state.
  std::string notice;
  // Its former names, joined with commas in the order of the renamings.
  std::string renamed_from;
  bool too_mighty = false;
  std::string may_beyond;  // what it may do that a station needs not
  bool bounded = false;    // its sessions have a station's limits
  std::string memberships;  // of roles through which it may do more than a station needs
};

std::optional<std::vector<Station>> StationsOf(line::LineStore& store, const std::string& zone,
                                               std::string& error) {
  // The initializer below reads the columns by position, so a new column means changing the
  // SELECT, the count of 14 and the initializer together. The LEFT JOINs keep a station in the
  // list even when its role or its state is missing.
  const auto rows = Rows(
      store,
      "SELECT s.station, s.role_name::text, r.rolcanlogin::text, "
      "has_table_privilege(r.oid, 'units', 'INSERT')::text, " +
          WritesStateSql("r.oid") +
          "::text, (SELECT count(*) FROM pg_stat_activity a WHERE a.usename = s.role_name)::text, "
          "to_char(st.heard_at AT TIME ZONE $1, 'YYYY-MM-DD HH24:MI:SS'), st.tool_version, "
          "left(st.trouble, 200), (SELECT string_agg(n.old_station, ', ' ORDER BY n.renamed_at) "
          "FROM station_renames n WHERE n.role_name = s.role_name), " +
          TooMightySql("s.role_name") + "::text, CASE WHEN r.oid IS NOT NULL THEN " +
          MayBeyondSql("r.oid", StationKeeps()) + " END, " + BoundedSql("r") + "::text, " +
          MembershipsBeyondSql("r.oid", StationKeeps()) +
          " FROM station_roles s LEFT JOIN pg_roles r ON r.rolname = s.role_name LEFT JOIN "
          "station_states st ON st.station = s.station ORDER BY s.station",
      {zone}, 14, error);
  if (!rows) {
    return std::nullopt;
  }
  std::vector<Station> stations;
  for (const Texts& row : *rows) {
    // 14 columns fill 15 fields in the order Station declares them, because row[2] serves twice:
    // empty means that no role was joined, "false" a role that exists but cannot log in, "true"
    // one that can.
    stations.push_back({row[0], row[1], !row[2].empty(), row[2] == "true", row[3] == "true",
                        row[4] == "true", row[5], row[6], row[7], row[8], row[9], row[10] == "true",
                        row[11], row[12] == "true", row[13]});
  }
  // In the order the live page shows them, as a person counts names.
  std::sort(stations.begin(), stations.end(), [](const Station& a, const Station& b) {
    return alerts::NaturalLess(a.station, b.station);
  });
  return stations;
}

// What a station lacks or has beyond its need, each said in a few words; empty when nothing.
std::vector<std::string> Lacks(const Station& station) {
  // Without a role every right below would count as lacking too, so the one cause is told alone.
  if (!station.exists) {
    return {"no role " + station.role};
  }
  std::vector<std::string> lacks;
  // These are rights a station needs and may lack; the checks after them are mostly about rights
  // it has and should not.
  for (const auto& [has, lacking] : {std::pair{station.login, "cannot log in"},
                                     std::pair{station.adds_units, "may not add units"},
                                     std::pair{station.writes_state, "may not write its state"}}) {
    if (!has) {
      lacks.push_back(lacking);
    }
  }
  if (station.too_mighty) {
    lacks.push_back("is a superuser, or may create roles or databases");
  }
  if (!station.may_beyond.empty()) {
    lacks.push_back("may do more than a station needs: " + station.may_beyond);
  }
  if (!station.memberships.empty()) {
    lacks.push_back("is a member of " + Seen(station.memberships) +
                    ", through which it may do more than a station needs");
  }
  if (!station.bounded) {
    lacks.push_back(
        "has no station's bounds on its statements, its waits for a lock and its "
        "idle transactions");
  }
  return lacks;
}

std::string YesNo(bool yes) {
  return yes ? "yes" : "no";
}

// The rows laid out in columns as wide as their longest cell.
std::string Columns(const std::vector<Texts>& rows) {
  // Two passes: the first finds each column's width, the second pads to it. In a column whose
  // longest cell is "station" (7), the cell "A1" gets 7 - 2 + 2 = 7 spaces, so the next column
  // starts two past the longest cell. The last cell of a row gets no padding, and rows may differ
  // in length.
  std::vector<std::size_t> widths;
  for (const Texts& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  std::string laid_out;
  for (const Texts& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i] + (i + 1 < row.size() ? std::string(widths[i] - row[i].size() + 2, ' ') : "");
    }
    laid_out += line + "\n";
  }
  return laid_out;
}

// Roles that may add units but stand for no station, and the readers ($1 none): each with what
// it lacks or has beyond its need.
struct OtherRole {
  std::string role;
  // Empty when there is nothing to tell of the role.
  std::string lacks;
};

// The logins that stand for no station.
const std::string kNoStationsLogins =
    std::string(kOtherLogins) +
    " AND NOT EXISTS (SELECT 1 FROM station_roles s WHERE s.role_name = r.rolname)";

std::optional<std::vector<OtherRole>> Writers(line::LineStore& store, std::string& error) {
  // kNoStationsLogins brings the FROM and the WHERE, with the role as `r`, so a further condition
  // is added with AND.
  const auto rows = Rows(store,
                         "SELECT r.rolname::text " + kNoStationsLogins +
                             " AND has_table_privilege(r.oid, 'units', 'INSERT') ORDER BY 1",
                         {}, 1, error);
  if (!rows) {
    return std::nullopt;
  }
  std::vector<OtherRole> writers;
  for (const Texts& row : *rows) {
    writers.push_back({row[0], "may add units but stands for no station"});
  }
  return writers;
}

// A reader may SELECT from units but not INSERT, so no role is told both here and by Writers.
std::optional<std::vector<OtherRole>> Readers(line::LineStore& store, std::string& error) {
  const auto rows = Rows(
      store,
      "SELECT r.rolname::text, " + ReadsTheLineSql("r.oid") + "::text, " +
          MayBeyondSql("r.oid", ReaderKeeps()) + " " + kNoStationsLogins +
          " AND has_table_privilege(r.oid, 'units', 'SELECT') AND NOT has_table_privilege(r.oid, "
          "'units', 'INSERT') ORDER BY 1",
      {}, 3, error);
  if (!rows) {
    return std::nullopt;
  }
  std::vector<OtherRole> readers;
  for (const Texts& row : *rows) {
    // A reader can have too little and too much at once; the two are then joined with "; ".
    std::string lacks = row[1] == "true" ? "" : "cannot read the stations' states";
    if (!row[2].empty()) {
      lacks +=
          (lacks.empty() ? "" : "; ") + std::string("may do more than a reader needs: ") + row[2];
    }
    readers.push_back({row[0], lacks});
  }
  return readers;
}

// A rule of the server's pg_hba.conf, as pg_hba_file_rules shows it.
struct LoginRule {
  // "local" for a socket, otherwise one of the host kinds, such as hostssl.
  std::string type;
  std::string databases;  // {all} or {qrmx770,...}
  std::string users;
  std::string address;  // "" for a local socket's rule
  std::string method;
};

// Whether a rule takes only logins of the server's own machine, which no station's PC makes.
bool OnlyThisMachine(const LoginRule& rule) {
  // Any other address, a whole network's too, counts as one that a station's PC may come from; it
  // is not compared with where the PC really is.
  return rule.type == "local" || rule.address == "samehost" || rule.address == "localhost" ||
         rule.address.starts_with("127.") || rule.address == "::1";
}

// What the server does with a login of `role` to `database` from a station's PC: the method of
// the first rule that takes it ("" when none does).
std::string MethodFor(const std::vector<LoginRule>& rules, const std::string& role,
                      const std::string& database) {
  // Takes a PostgreSQL array's text apart: {qrmx770,"line b"} loses its braces, is split at the
  // comma, and the quotes come off the second item, leaving qrmx770 and line b. "all" matches any
  // name.
  const auto names = [](const std::string& list, const std::string& name) {
    const std::string inner = list.size() >= 2 ? list.substr(1, list.size() - 2) : list;
    std::size_t at = 0;
    while (at <= inner.size()) {
      // After the last item find gives npos, which min turns into the size; `at` then becomes size
      // + 1 and ends the loop. For "a,b" the ends are 1 and 3, and `at` goes 0, 2, 4.
      const std::size_t comma = std::min(inner.find(',', at), inner.size());
      std::string item = inner.substr(at, comma - at);
      if (item.size() >= 2 && item.front() == '"') {
        item = item.substr(1, item.size() - 2);
      }
      if (item == "all" || item == name) {
        return true;
      }
      at = comma + 1;
    }
    return false;
  };
  // PostgreSQL uses the first rule that matches and tries no later one, so the rules must stay in
  // the file's order, which the query's ORDER BY line_number gives.
  for (const LoginRule& rule : rules) {
    if (!OnlyThisMachine(rule) && names(rule.databases, database) && names(rule.users, role)) {
      return rule.method;
    }
  }
  return {};
}

// What the server's pg_hba.conf does with each station's role, as far as this role can see it;
// what it could not see, noted.
std::vector<std::string> LoginFindings(line::LineStore& store, const std::vector<Station>& stations,
                                       const std::string& database,
                                       std::vector<std::string>& notes) {
  // Kept here and not handed to the caller: a role that may not read the rules is common and must
  // not fail the whole check, so it becomes a note.
  std::string error;
  const auto rows = Rows(store,
                         "SELECT type, database::text, user_name::text, coalesce(address, ''), "
                         "auth_method FROM pg_hba_file_rules WHERE error IS NULL ORDER BY "
                         "line_number",
                         {}, 5, error);
  if (!rows) {
    notes.push_back(
        "the server's pg_hba.conf cannot be read by this role (PostgreSQL shows it "
        "to superusers only): make sure that it lets each station's role in over "
        "hostssl with cert or scram-sha-256, and no one with trust from the network");
    return {};
  }
  std::vector<LoginRule> rules;
  for (const Texts& row : *rows) {
    rules.push_back({row[0], row[1], row[2], row[3], row[4]});
  }
  std::vector<std::string> findings;
  for (const Station& station : stations) {
    const std::string method = MethodFor(rules, station.role, database);
    // PostgreSQL refuses a login that no rule takes, so an empty method means the same as
    // "reject". Of the others only "trust" and "password" are told; cert or scram-sha-256 passes
    // without a word.
    if (method.empty() || method == "reject") {
      findings.push_back("the server's pg_hba.conf lets " + Shown(station.role) +
                         " in from no address: the station cannot log in from its PC");
    } else if (method == "trust" || method == "password") {
      findings.push_back(
          "the server's pg_hba.conf lets " + Shown(station.role) + " in with " + method +
          (method == "trust" ? " (no password at all)" : " (its password in clear)") +
          ": cert or scram-sha-256 instead");
    }
  }
  return findings;
}

}  // namespace

// Lays out the stations as a table, with former names, notices, roles that stand for no station
// and the readers under it. The first member of Done is the text to show, the second the error;
// one of them is left empty.
Done ListStations(line::LineStore& store, const std::string& owner_conninfo) {
  std::string error;
  const std::optional<Owner> owner = OwnerOf(store, error);
  if (!owner) {
    return {{}, "the line's database failed: " + error};
  }
  // Stops before the line's tables are read, as a database of another version may not have what
  // the queries name.
  if (const std::string problem = VersionProblem(*owner, owner_conninfo); !problem.empty()) {
    return {{}, problem};
  }
  const std::optional<std::string> zone = store.TimeZone(error);
  // Each read runs only when the one before it succeeded, so `readers` alone tells whether all
  // did, `error` holds the words of the one that failed, and past the check below every one of
  // them may be dereferenced.
  const auto stations = zone ? StationsOf(store, *zone, error) : std::nullopt;
  const auto writers = stations ? Writers(store, error) : std::nullopt;
  const auto readers = writers ? Readers(store, error) : std::nullopt;
  if (!readers) {
    return {{}, "the line's database failed: " + error};
  }
  // The nine headings must match, in number and order, the cells pushed for each station below.
  std::vector<Texts> rows = {{"station", "role", "logs in", "adds units", "writes state",
                              "connections", "last heard (" + *zone + ")", "tool", "lacks"}};
  for (const Station& station : *stations) {
    std::string lacks;
    for (const std::string& each : Lacks(station)) {
      lacks += (lacks.empty() ? "" : "; ") + each;
    }
    rows.push_back({Shown(station.station), Shown(station.role), YesNo(station.login),
                    YesNo(station.adds_units), YesNo(station.writes_state), station.connections,
                    station.heard.empty() ? "never" : station.heard,
                    station.tool.empty() ? "-" : Seen(station.tool), lacks.empty() ? "-" : lacks});
  }
  // With no station the table would be a bare heading, so the command that adds the first one is
  // told instead.
  std::string said =
      stations->empty()
          ? "No station on the line yet: " + OwnersCommand(owner_conninfo, "add-station STATION") +
                " adds one.\n"
          : Columns(rows);
  for (const Station& station : *stations) {
    if (!station.renamed_from.empty()) {
      said +=
          Shown(station.station) + " was named " + ShownList(station.renamed_from) + " before\n";
    }
    if (!station.notice.empty()) {
      said += Shown(station.station) + "'s notice: " + Seen(station.notice) + "\n";
    }
  }
  for (const OtherRole& writer : *writers) {
    said += "role " + Shown(writer.role) + " " + writer.lacks + "\n";
  }
  // Gives a line such as "readers: r1, r2 (cannot read the stations' states)", or "readers: none".
  std::string listed;
  for (const OtherRole& reader : *readers) {
    listed += (listed.empty() ? "" : ", ") + Shown(reader.role) +
              (reader.lacks.empty() ? "" : " (" + reader.lacks + ")");
  }
  said += "readers: " + (listed.empty() ? std::string("none") : listed) + "\n";
  return {said, {}};
}

// Gathers findings, mostly with the command that mends them, and notes, which ask for attention
// but have no such command. A check that ran to its end returns no error whatever it found; an
// empty first text means no findings.
Done CheckLine(line::LineStore& store, const std::string& owner_conninfo) {
  std::string error;
  const std::optional<Owner> owner = OwnerOf(store, error);
  if (!owner) {
    return {{}, "the line's database failed: " + error};
  }
  if (const std::string problem = VersionProblem(*owner, owner_conninfo); !problem.empty()) {
    // Here a version that does not fit is itself a finding, where ListStations makes it an error;
    // it is the only one told, since the other checks would read tables that may differ.
    return {"- " + problem + "\n", {}};
  }
  // count(*) gives one row even for an empty table, so clock->front() below exists. The second
  // column is the server's zone, told when the line has none.
  const auto clock = Rows(
      store, "SELECT count(*)::text, current_setting('TimeZone') FROM line_clock", {}, 2, error);
  const std::optional<std::string> zone = clock ? store.TimeZone(error) : std::nullopt;
  const auto stations = zone ? StationsOf(store, *zone, error) : std::nullopt;
  const auto writers = stations ? Writers(store, error) : std::nullopt;
  const auto readers = writers ? Readers(store, error) : std::nullopt;
  // The last link of the same chain as in ListStations: nothing means that some read failed, an
  // empty string that PUBLIC has no such right.
  const std::optional<std::string> temporary =
      readers ? TemporaryOpenToAll(store, owner_conninfo, error) : std::nullopt;
  if (!temporary) {
    return {{}, "the line's database failed: " + error};
  }
  std::vector<std::string> findings;
  std::vector<std::string> notes;
  const auto mend = [&](const std::string& what, const std::string& command) {
    findings.push_back(what + ": " + OwnersCommand(owner_conninfo, command));
  };
  // Counts arrive as text, hence "0".
  if (clock->front()[0] == "0") {
    mend("the line's time zone is not set, so the page and the reports tell the server's (" +
             clock->front()[1] + ")",
         "set-time-zone ZONE");
  }
  // Turns the list round, from role to stations, to find roles that stand for more than one. Each
  // role's stations keep the sorted order of the list.
  std::map<std::string, std::vector<std::string>> stations_of;
  for (const Station& station : *stations) {
    stations_of[station.role].push_back(station.station);
  }
  for (const auto& [role, of] : stations_of) {
    // The first station keeps the role and each further one is a finding of its own: a role with
    // A1, A2 and A3 gives two, to remove A2 and A3.
    for (std::size_t extra = 1; extra < of.size(); ++extra) {
      mend("role " + Shown(role) + " stands for " + Shown(of.front()) + " and for " +
               Shown(of[extra]) +
               ", and writes both their states; a role stands for one station: take the second "
               "from it (its units stay; add-station " +
               Word(of[extra]) + " --role ROLE then gives it a role of its own)",
           "remove-station " + Word(of[extra]));
    }
  }
  for (const Station& station : *stations) {
    if (!quoting::IsPlainName(station.station)) {
      // Made before the owner's commands refused such names, or by hand.
      mend("station " + Shown(station.station) +
               " has a name that could pass for another's (the owner's commands make none such)",
           "rename-station " + Word(station.station) + " NEW");
    }
  }
  for (const Station& station : *stations) {
    const std::vector<std::string> lacks = Lacks(station);
    // One finding for each lack, all with the same command, since add-station with the role it
    // already has is what mends any of them.
    for (const std::string& lack : lacks) {
      mend("station " + Shown(station.station) + " (role " + Shown(station.role) + ") " + lack,
           "add-station " + Word(station.station) + " --role " + Word(station.role));
    }
    // Silence is noted only for a station that lacks nothing; otherwise the lacks already told may
    // be the reason for it.
    if (lacks.empty() && station.heard.empty()) {
      notes.push_back("station " + Shown(station.station) +
                      " has never been heard from: its PC has "
                      "not reached the line with its files yet");
    }
  }
  for (const OtherRole& writer : *writers) {
    // STATION stays a word for the owner to replace: nothing in the database tells which station
    // the role is meant for.
    mend("role " + Shown(writer.role) + " " + writer.lacks,
         "add-station STATION --role " + Word(writer.role));
  }
  for (const OtherRole& reader : *readers) {
    if (!reader.lacks.empty()) {
      mend("reader " + Shown(reader.role) + " " + reader.lacks, "add-reader " + Word(reader.role));
    }
  }
  // This text already names its own remedy, so it does not go through mend.
  if (!temporary->empty()) {
    findings.push_back(*temporary);
  }
  // May add to `notes` as well, so the notes are laid out only after it.
  for (const std::string& login : LoginFindings(store, *stations, owner->database, notes)) {
    findings.push_back(login);
  }
  // Takes line ends off an item before adding its own, so that no blank line comes between the
  // items.
  const auto listed = [](const std::vector<std::string>& items) {
    std::string list;
    for (std::string item : items) {
      while (!item.empty() && item.back() == '\n') {
        item.pop_back();
      }
      list += "- " + item + "\n";
    }
    return list;
  };
  Done done{listed(findings), {}};
  done.noted = listed(notes);
  return done;
}

}  // namespace admin
