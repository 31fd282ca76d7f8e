// The owner's commands that change the line (add, remove and rename stations, readers, orders,
// the clock, the schema), in one file past 600 lines: they share the facts of a role, the steps
// of one transaction and what they say, and read right together.
#include "admin/line_owner.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "admin/credentials.h"
#include "admin/login_kit.h"
#include "admin/owner_sql.h"
#include "line/connection_string.h"
#include "line/line_schema.h"
#include "line/line_store.h"
#include "record/transaction.h"

namespace admin {

namespace {

// The first member of a Done is the account of what changed, left empty here, and the second is
// the problem. Failed is for a query or transaction that did not go through, so the text names the
// database as the cause.
Done Failed(const std::string& error) {
  return {{}, "the line's database failed: " + error};
}

// For a rule of the commands that stands in the way, such as a name already taken, rather than a
// database that failed. The reason is passed on as it is, so it must read as a whole sentence and
// say what the owner can do.
Done Refused(const std::string& why) {
  return {{}, why};
}

// The owner's connection, once it may run `command` at all (the line's tables of this tool's
// version, and theirs); nothing, with the refusal in `refused`, when not.
std::optional<Owner> OwnerFor(line::LineStore& store, const std::string& owner_conninfo,
                              const std::string& command, Done& refused) {
  std::string error;
  // Two different outcomes follow: no Owner at all means the query failed and error says why,
  // while an Owner with a problem means the database answered and the command may not run.
  std::optional<Owner> owner = OwnerOf(store, error);
  if (!owner) {
    refused = Failed(error);
    return std::nullopt;
  }
  // The empty last argument means no role is to be changed yet. FactsFor and RemoveStation ask
  // OwnerProblem again with the role's name once they know whether the command must alter it.
  if (const std::string problem = OwnerProblem(*owner, owner_conninfo, command, "");
      !problem.empty()) {
    refused = Refused(problem);
    return std::nullopt;
  }
  return owner;
}

// What a role may do and is, as the line says, beside the station asked for.
struct RoleFacts {
  // FactsOf fills this struct by position, in the order of its SELECT list, so a field added,
  // moved or removed here must be moved in the query and in the return there too.
  bool exists = false;
  bool login = false;
  bool too_mighty = false;     // see TooMightySql
  // Names joined by ", " in sorted order, and empty when there are none. For a reader the station
  // asked for is "", so this then lists every station the role stands for.
  std::string other_stations;  // that the role stands for, besides the one asked
  std::string other_roles;     // that stand for the station asked, besides the role
  bool stands = false;         // the role stands for the station asked
  bool adds_units = false;
  bool writes_state = false;
  // Readable text as well as a flag: empty means nothing to take back, RoleSteps shows it to the
  // owner, and AddStation searches it for "SELECT on units" to tell a reader's role.
  std::string granted_beyond;  // what it was granted on the line's tables beyond `kept`
  bool is_connection = false;  // the role is this connection's own
  bool bounded = false;        // its sessions have a station's limits
  // RoleSteps puts this text straight into a REVOKE statement, so it must stay a valid SQL list of
  // role names. It goes through Seen before it is shown.
  std::string memberships;     // of roles through which it may do more than it needs
};

std::optional<RoleFacts> FactsOf(line::LineStore& store, const std::string& role,
                                 const std::string& station, const std::string& kept,
                                 std::string& error) {
  // The one-row subselect with a LEFT JOIN yields one row even when no such role exists. The
  // columns taken from r are then null, so rolcanlogin reads as empty text, which is how a missing
  // role is told from one that may not log in ("false"). A plain SELECT from pg_roles would give
  // no row at all, and front() below needs one.
  const auto rows = Rows(
      store,
      "SELECT r.rolcanlogin::text, " + TooMightySql("$1") +
          "::text, coalesce((SELECT string_agg(s.station, ', ' ORDER BY s.station) FROM "
          "station_roles s WHERE s.role_name = $1 AND s.station <> $2), ''), coalesce((SELECT "
          "string_agg(s.role_name::text, ', ' ORDER BY s.role_name) FROM station_roles s WHERE "
          "s.station = $2 AND s.role_name <> $1), ''), EXISTS (SELECT 1 FROM station_roles s "
          "WHERE s.role_name = $1 AND s.station = $2)::text, has_table_privilege(r.oid, 'units', "
          "'INSERT')::text, " +
          WritesStateSql("r.oid") + "::text, " + GrantedBeyondSql("$1", kept) +
          ", (r.rolname = current_user)::text, " + BoundedSql("r") + "::text, " +
          MembershipsBeyondSql("r.oid", kept) +
          " FROM (SELECT 1) one LEFT JOIN pg_roles r ON r.rolname = $1",
      {role, station}, 11, error);
  if (!rows) {
    return std::nullopt;
  }
  const Texts& row = rows->front();
  // The first column serves two fields: not empty means the role exists, and "true" means it may
  // log in. The other flags hold only on the exact text "true", so a null for a role that does not
  // exist counts as false.
  return RoleFacts{!row[0].empty(), row[0] == "true", row[1] == "true", row[2],
                   row[3],          row[4] == "true", row[5] == "true", row[6] == "true",
                   row[7],          row[8] == "true", row[9] == "true", row[10]};
}

// The owner, once it may run `command`, and what the role is: nothing, with the refusal, when
// the owner may not, or may not change the role as the command must (make it, let it log in,
// set its password).
std::optional<RoleFacts> FactsFor(line::LineStore& store, const std::string& owner_conninfo,
                                  const std::string& command, const std::string& role,
                                  const std::string& station, const std::string& kept,
                                  const LoginFiles& files, std::optional<Owner>& owner,
                                  Done& refused) {
  // The owner goes back through the caller's variable because the add commands need its database
  // name later, for the kit.
  owner = OwnerFor(store, owner_conninfo, command, refused);
  if (!owner) {
    return std::nullopt;
  }
  std::string error;
  std::optional<RoleFacts> facts = FactsOf(store, role, station, kept, error);
  if (!facts) {
    refused = Failed(error);
    return std::nullopt;
  }
  // The right to alter the role is asked for only when it will be made, let log in or given a
  // password. For a role that exists and logs in, with files.password false, the name passed is ""
  // and an owner without power over that role can still run the command.
  const bool role_changes = !facts->exists || !facts->login || files.password;
  if (const std::string problem =
          OwnerProblem(*owner, owner_conninfo, command, role_changes ? role : "");
      !problem.empty()) {
    refused = Refused(problem);
    return std::nullopt;
  }
  return facts;
}

// How the PC logs in, and the files it needs, made before anything changes: nothing, and why,
// when the owner's files cannot be read or a certificate cannot be signed.
std::optional<LoginKit> KitFor(const std::string& owner_conninfo, const std::string& database,
                               const std::string& role, const std::string& station,
                               const LoginFiles& files, std::string& error) {
  // The owner's connection string is the starting point for the PC's. Looking up a missing key
  // with [] adds an empty text, so "not given" and "empty" are the same in the tests below, and a
  // string that cannot be read acts as one without options.
  std::map<std::string, std::string> options =
      line::ConnectionOptions(owner_conninfo).value_or(std::map<std::string, std::string>{});
  // The order of choice is --host, then the owner's host, then the owner's hostaddr. The PC may
  // know the server by another name than the owner does, so --host wins.
  std::string host = files.host.empty() ? options["host"] : files.host;
  if (host.empty() && files.host.empty()) {
    host = options["hostaddr"];
  }
  // With no host named, libpq goes to a local socket by default, and a name starting with / or @
  // is a socket's directory or an abstract socket. None of them leads from another machine to the
  // server, and this holds for a --host value too.
  if (host.empty() || host.front() == '/' || host.front() == '@') {
    error =
        "the owner reaches the line's server here by a Unix socket, which the PC cannot: "
        "name the server as the PC reaches it with --host NAME";
    return std::nullopt;
  }
  // The map is built anew rather than copied from the owner's options, so the owner's user,
  // password and other settings do not reach the PC. Only the port, when named, and the sslmode
  // are taken over below.
  std::map<std::string, std::string> pc = {{"host", host}, {"dbname", database}, {"user", role}};
  if (!options["port"].empty()) {
    pc["port"] = options["port"];
  }
  // Filled by position: role, station, then the connection string still empty, the database, and
  // the authority, credentials and password, which the steps below fill in as the files ask. The
  // station is "" for a reader.
  LoginKit kit{role, station, {}, database, {}, std::nullopt, {}};
  if (!files.authority.empty()) {
    const std::optional<std::string> pem = ReadFile(files.authority, error);
    const std::optional<std::string> authority =
        pem ? AuthorityCertificate(*pem, error) : std::nullopt;
    // One test covers both a file that cannot be read and one without a usable certificate, since
    // the second is tried only after the first succeeded. The reason is kept and the file's name
    // put before it.
    if (!authority) {
      error = "the line's authority (" + files.authority + "): " + error;
      return std::nullopt;
    }
    kit.authority = *authority;
    // With verify-full the PC checks the server's certificate against this authority and its name
    // against host, so the host chosen above must be a name the server's certificate carries.
    pc["sslmode"] = "verify-full";
  } else if (!options["sslmode"].empty()) {
    pc["sslmode"] = options["sslmode"];
  }
  // What an earlier run left in the folder is looked at first, so that running the command again
  // can hand out the same certificate and password instead of making others.
  const Kept kept = KeptIn(files.folder, role);
  if (!files.authority_key.empty()) {
    const std::optional<std::string> key = ReadFile(files.authority_key, error);
    if (!key) {
      return std::nullopt;
    }
    // A kept certificate is used again only while it holds for this key, authority and role.
    // Otherwise a new one is signed. The authority's key has been read by then either way, so a
    // wrong path to it is refused even when nothing needs signing.
    if (const auto until = StillHolds(kept.certificate, kept.key, kit.authority, role)) {
      kit.credentials = Credentials{kept.certificate, kept.key, *until};
    } else {
      kit.credentials = SignClientCertificate(kit.authority, *key, role, error);
      if (!kit.credentials) {
        error = "no certificate for " + role + ": " + error;
        return std::nullopt;
      }
    }
  }
  if (files.password) {
    // Keeping the earlier password means a second run sets the same one again, and a PC that
    // already has the files goes on logging in. An empty result means the random source failed,
    // and must not become a role's password.
    kit.password = kept.password.empty() ? RandomPassword() : kept.password;
    if (kit.password.empty()) {
      error = "no random source for a password";
      return std::nullopt;
    }
  }
  // Built last, once host, port and sslmode are settled. The password is not part of it: it
  // travels in the kit's own member.
  kit.conninfo = line::ConnectionString(pc);
  return kit;
}

// What the server's pg_hba.conf must say so that the role logs in as its kit does.
std::string LoginRule(const LoginKit& kit) {
  const std::string how = kit.credentials ? "cert" : "scram-sha-256";
  // With an authority, a certificate, the database line and the role st1 this reads "hostssl  line
  // st1  all  cert". With neither it is "host  line  st1  all  scram-sha-256".
  return std::string(kit.authority.empty() ? "host" : "hostssl") + "  " + kit.dbname + "  " +
         kit.role + "  all  " + how;
}

// What the owner still does with the kit's folder, and where the server must let the role in.
std::string KitSaid(const LoginFiles& files, const LoginKit& kit) {
  std::string said = "Files for the PC in " + files.folder +
                     " (its README.txt says where each "
                     "goes on Windows and on Linux): ";
  // A reader's kit has no station and so no settings file to name. The list then starts with
  // whichever file comes first below.
  said += kit.station.empty() ? "" : std::string(kSettingsFile) + " ([record] station= and line=)";
  for (const auto& [present, name] : {std::pair{!kit.authority.empty(), kRootFile},
                                      std::pair{kit.credentials.has_value(), kCertificateFile},
                                      std::pair{kit.credentials.has_value(), kKeyFile},
                                      std::pair{!kit.password.empty(), kPasswordFile}}) {
    // Whether a comma is needed is read from the text itself: while it still ends in ": " no file
    // has been named. A reader with only a password thus gets the password file without a comma,
    // then ", " and the readme. The opening sentence must keep that ending.
    if (present) {
      said += std::string(said.ends_with(": ") ? "" : ", ") + name;
    }
  }
  said += (said.ends_with(": ") ? "" : ", ") + std::string(kReadmeFile) + ".\n";
  if (kit.credentials) {
    said += "Its certificate holds until " + kit.credentials->valid_until + ".\n";
  }
  said +=
      "Still to do: copy the folder to the PC as its README.txt says, then delete it here "
      "(it holds what logs " +
      kit.role + " in); the server's pg_hba.conf lets " + kit.role + " in with a line such as\n  " +
      LoginRule(kit) +
      "\n(check tells whether it can see "
      "one).\n";
  return said;
}

// Runs `statements` in order in one transaction, each said by its line in `said` when it ran.
struct Step {
  // A step with no values may hold several statements, and takes no parameters, so names and texts
  // in it must be quoted by whoever builds it. With values it is one statement with $1, $2 and so
  // on.
  std::string sql;
  Texts values;
  // Empty for a step the owner need not hear about. Applied reads silence from every step as
  // "nothing changed", so a step that matters to the owner needs a text.
  std::string said;
};

bool RunSteps(line::LineStore& store, const std::vector<Step>& steps, std::string& said,
              std::string& error) {
  // The transaction runs its own statements through the same store, hence on the same connection
  // as the steps. On another connection the steps would not be part of it.
  record::Transaction transaction(
      [&](const char* sql, std::string& message) { return store.Run(sql, message); }, error);
  if (!transaction.begun()) {
    return false;
  }
  // Gathered apart from said and added only after the commit, so that a command that fails halfway
  // does not tell of steps that were undone with it.
  std::string told;
  for (const Step& step : steps) {
    // A step without values may be several statements.
    if (!(step.values.empty() ? store.Run(step.sql, error)
                              : Change(store, step.sql, step.values, error))) {
      // Left without a commit: after a failed statement PostgreSQL accepts nothing more in the
      // transaction, so no earlier step can be kept on its own.
      return false;
    }
    told += step.said.empty() ? "" : "  " + step.said + "\n";
  }
  if (!transaction.Commit(error)) {
    return false;
  }
  said += told;
  return true;
}

// The login role as a station needs it, or a reader: made or let log in, and granted only what
// it needs on the line's tables, taking back what it was granted beyond that.
void RoleSteps(const RoleFacts& facts, const std::string& role, bool limited,
               std::vector<Step>& steps) {
  // CREATE, ALTER, GRANT and REVOKE take no parameters for a role's name, so the name goes into
  // the text and must be quoted as an identifier. The plain role is used only in what is said.
  const std::string name = line::QuotedName(role);
  if (!facts.exists) {
    // The connection limit is set only when the role is made here. A role that exists already
    // keeps its own, and a reader gets none.
    steps.push_back(
        {"CREATE ROLE " + name + " LOGIN" +
             (limited ? " CONNECTION LIMIT " + std::to_string(kStationConnections) : ""),
         {},
         "made the login role " + role +
             (limited ? ", at most " + std::to_string(kStationConnections) + " connections at once"
                      : "")});
  } else if (!facts.login) {
    steps.push_back({"ALTER ROLE " + name + " LOGIN", {}, "let " + role + " log in again"});
  }
  if (!facts.granted_beyond.empty()) {
    // This takes away every right on the line's tables, the needed ones included, so the callers
    // must add their grants after these steps and even when the role had them before. Both do so
    // by testing granted_beyond again.
    steps.push_back({std::string("REVOKE ALL ON ") + line::kLineTables + " FROM " + name,
                     {},
                     "took back what " + role + " needs not: " + facts.granted_beyond});
  }
  if (!facts.memberships.empty()) {
    steps.push_back({"REVOKE " + facts.memberships + " FROM " + name,
                     {},
                     "took " + role + " out of " + Seen(facts.memberships) +
                         ", through which it could do more than it needs"});
  }
}

// What a command that sets up a role says: its heading, and what it says when nothing changed.
struct Heading {
  // Ends with a line break, since each step's text follows on a line of its own, indented by two
  // spaces.
  std::string heading;
  std::string unchanged;
};

// Runs the steps (with the role's password set, where its files give it one), then writes its
// files: what it did, and what is left to do.
Done Applied(line::LineStore& store, std::vector<Step> steps, const std::optional<LoginKit>& kit,
             const LoginFiles& files, const Heading& heading) {
  std::string error;
  if (kit && !kit->password.empty()) {
    // The statement carries a verifier in place of the password, so the password itself does not
    // appear in the SQL the server gets and may log.
    const std::string verifier = store.PasswordVerifier(kit->role, kit->password, error);
    if (verifier.empty()) {
      return Failed(error);
    }
    // Put after the caller's steps, because for a new role the CREATE ROLE has to run first. It is
    // in the same transaction, so a role is not left made but without its password.
    steps.push_back(
        {"ALTER ROLE " + line::QuotedName(kit->role) + " PASSWORD " + line::QuotedText(verifier),
         {},
         "set " + kit->role + "'s password, the one in " + files.folder + "/" + kPasswordFile});
  }
  std::string said = heading.heading;
  if (!RunSteps(store, steps, said, error)) {
    return Failed(error);
  }
  // The same length as the heading means no step had anything to say. A run that sets a password
  // does not come here, as that step has a text.
  if (said.size() == heading.heading.size()) {
    said += "  " + heading.unchanged + ": nothing changed\n";
  }
  if (!kit) {
    return {said, {}};
  }
  // Written only after the commit, so files are not handed out for a role the line did not take.
  // When writing fails both members are filled: the change stands and is told, and the problem
  // says to run the command again.
  if (!WriteKit(files.folder, *kit, error)) {
    return {said, "the line took the role, but its files were not written: " + error +
                      " (run the command again once that is mended)"};
  }
  return {said + KitSaid(files, *kit), {}};
}

}  // namespace

std::string OwnersCommand(const std::string& owner_conninfo, const std::string& what) {
  // Only the connection string is quoted here. What follows is added as it is, so callers pass
  // each name in it through Word themselves.
  return "qrmx770_record --line " + Word(owner_conninfo) + " " + what;
}

// Works in three stages: it refuses whatever would mix this station with another role or station,
// then makes the kit, then lists only the steps the facts show to be lacking. Running it twice is
// therefore harmless, and running it on a half set up role completes it.
Done AddStation(line::LineStore& store, const std::string& owner_conninfo,
                const std::string& station, std::string role, const LoginFiles& files) {
  if (role.empty()) {
    // Without --role the station's name is the role's name too, and so must also pass as a role
    // name below.
    role = station;
  }
  for (const std::string& problem : {StationNameProblem(station), RoleNameProblem(role)}) {
    if (!problem.empty()) {
      return Refused(problem);
    }
  }
  Done refused;
  std::optional<Owner> owner;
  const std::optional<RoleFacts> facts = FactsFor(store, owner_conninfo, "add-station", role,
                                                  station, StationKeeps(), files, owner, refused);
  if (!facts) {
    return refused;
  }
  std::string error;
  // The connection's own role is refused as well as a mighty one, since the steps would take
  // rights from, and put limits on, the role the owner is working as.
  if (facts->is_connection || facts->too_mighty) {
    return Refused("role " + role + " may do far more than a station needs (it is " +
                   (facts->is_connection ? std::string("this connection's own")
                                         : std::string("a superuser, or may create roles or "
                                                       "databases")) +
                   "): give the station a role of its own with --role ROLE");
  }
  // One role for each station: if st1 stands for A, then adding A with st2 is refused until A is
  // removed, while adding A with st1 again goes on and mends what is lacking.
  if (!facts->other_roles.empty()) {
    return Refused("station " + station + " is role " + ShownList(facts->other_roles) +
                   "'s already, and a station has one role: " +
                   OwnersCommand(owner_conninfo, "remove-station " + Word(station)) +
                   " first, to give it another");
  }
  if (!facts->other_stations.empty()) {
    return Refused("role " + role + " stands for " + ShownList(facts->other_stations) +
                   " already, and a role stands for one station: give " + station +
                   " a role of its own with --role ROLE, or rename the station with " +
                   OwnersCommand(owner_conninfo, "rename-station " + Word(facts->other_stations) +
                                                     " " + Word(station)));
  }
  // A right to read the units marks a reader's role, and turning it into a station's would take
  // that reading away. A role that already stands for this station is let through: there the right
  // is just surplus, and RoleSteps takes it back. The test depends on how GrantedBeyondSql words
  // the right.
  if (facts->granted_beyond.find("SELECT on units") != std::string::npos && !facts->stands) {
    return Refused("role " + role +
                   " reads the line (a reader's role): give the station a role "
                   "of its own with --role ROLE");
  }
  std::optional<LoginKit> kit;
  if (!files.folder.empty()) {
    // Made before any step runs, so an unreadable file or a certificate that cannot be signed ends
    // the command with the line unchanged.
    kit = KitFor(owner_conninfo, owner->database, role, station, files, error);
    if (!kit) {
      return Refused(error);
    }
  }
  std::vector<Step> steps;
  RoleSteps(*facts, role, true, steps);
  // The second condition restores the right after RoleSteps has revoked everything on the tables.
  // The text stays empty when the role had the right before, so the owner is not told of a gift
  // that is none.
  if (!facts->adds_units || !facts->granted_beyond.empty()) {
    steps.push_back({line::GrantUnitsSql(role),
                     {},
                     facts->adds_units ? "" : "gave " + role + " the right to add its units"});
  }
  if (!facts->writes_state) {
    steps.push_back({line::GrantStateSql(role),
                     {},
                     "gave " + role + " the right to write its state (each version's function)"});
  }
  // From this row on the role stands for the station. A role that already does is left alone, so a
  // second run does not insert the pair again.
  if (!facts->stands) {
    steps.push_back({"INSERT INTO station_roles VALUES ($1, $2)",
                     {role, station},
                     role + " stands for " + station + " from now on"});
  }
  // On the line's list from now on, never heard yet or heard again after it was removed.
  steps.push_back(
      {"INSERT INTO line_stations (station) VALUES ($1) ON CONFLICT (station) DO "
       "UPDATE SET (added_at, removed_at, removed_role) = (now(), NULL, NULL) WHERE "
       "line_stations.removed_at IS NOT NULL",
       {station},
       ""});
  if (!facts->bounded) {
    std::string bounds;
    // Only the sentence for the owner is built here, as name and value pairs joined by commas. The
    // settings themselves are made by BoundSql, and both should speak of the same list.
    for (const line::RoleSetting& setting : line::kStationRoleSettings) {
      bounds += std::string(bounds.empty() ? "" : ", ") + setting.name + " " + setting.Value();
    }
    steps.push_back({BoundSql(role),
                     {},
                     "bounded " + role +
                         "'s statements, its waits for a lock and its idle transactions (" +
                         bounds + ")"});
  }
  return Applied(store, steps, kit, files,
                 {"Station " + station + ", role " + role + ":\n",
                  role + " stands for " + station + " with every right it needs"});
}

Done AddReader(line::LineStore& store, const std::string& owner_conninfo, const std::string& role,
               const LoginFiles& files) {
  if (const std::string problem = RoleNameProblem(role); !problem.empty()) {
    return Refused(problem);
  }
  Done refused;
  std::optional<Owner> owner;
  // The station is "" since a reader has none, so other_stations holds all the role's stations,
  // and ReaderKeeps names the rights that do not count as surplus.
  const std::optional<RoleFacts> facts =
      FactsFor(store, owner_conninfo, "add-reader", role, "", ReaderKeeps(), files, owner, refused);
  if (!facts) {
    return refused;
  }
  std::string error;
  // The test for the role's existence makes the answer "false" for one still to be made, so its
  // grant is added below and told as new.
  const auto reads = Rows(store,
                          "SELECT (EXISTS (SELECT 1 FROM pg_roles WHERE rolname = $1) AND " +
                              ReadsTheLineSql("$1") + ")::text",
                          {role}, 1, error);
  if (!reads) {
    return Failed(error);
  }
  if (facts->is_connection || facts->too_mighty) {
    return Refused("role " + role +
                   " may do far more than reading the line needs: give the "
                   "engineer a role of their own");
  }
  // Either sign is enough: a row in station_roles, or the right to add units without one. Making
  // such a role a reader would revoke the rights its station's tool works with.
  if (!facts->other_stations.empty() || facts->adds_units) {
    return Refused("role " + role + " is a station's (" +
                   (facts->other_stations.empty()
                        ? std::string("it may add units")
                        : "it stands for " + ShownList(facts->other_stations)) +
                   "): give the engineer a role of their own");
  }
  std::optional<LoginKit> kit;
  if (!files.folder.empty()) {
    kit = KitFor(owner_conninfo, owner->database, role, "", files, error);
    if (!kit) {
      return Refused(error);
    }
  }
  std::vector<Step> steps;
  // Without the limit on connections that a station's role gets. AddReader adds no bounds on its
  // sessions either.
  RoleSteps(*facts, role, false, steps);
  // As for a station, the grant is repeated when RoleSteps has revoked everything, and is then
  // silent because the role could read the line before.
  if (reads->front()[0] != "true" || !facts->granted_beyond.empty()) {
    steps.push_back(
        {line::ReaderGrants(role),
         {},
         reads->front()[0] == "true" ? "" : "gave " + role + " the right to read the line"});
  }
  return Applied(store, steps, kit, files,
                 {"Reader " + role + ":\n", role + " reads the line, and nothing more"});
}

// Takes away the station's role, tile and open orders but leaves its units. The role itself is
// barred from logging in, not dropped, so add-station can let it log in again later.
Done RemoveStation(line::LineStore& store, const std::string& owner_conninfo,
                   const std::string& station) {
  Done refused;
  const std::optional<Owner> owner = OwnerFor(store, owner_conninfo, "remove-station", refused);
  if (!owner) {
    return refused;
  }
  std::string error;
  // An empty text is an answer: no role stands for the station. Only a missing value means the
  // query failed.
  const std::optional<std::string> role = RoleOf(store, station, error);
  // Each query runs only if the one before it succeeded, so the single test of units below covers
  // all four, and role, state and others may be read after it.
  const auto state =
      role ? Rows(store, "SELECT count(*)::text FROM station_states WHERE station = $1", {station},
                  1, error)
           : std::nullopt;
  const auto others = state ? Rows(store,
                                   "SELECT count(*)::text FROM station_roles WHERE role_name = "
                                   "$1 AND station <> $2",
                                   {*role, station}, 1, error)
                            : std::nullopt;
  const std::optional<std::string> units = others ? UnitsOf(store, station, error) : std::nullopt;
  if (!units) {
    return Failed(error);
  }
  // The login goes only with the role's last station. If a role stands for A and B, removing A
  // finds a count of "1", alone is false, and the role still logs in for B.
  const bool alone = !role->empty() && others->front()[0] == "0";
  if (const std::string problem =
          OwnerProblem(*owner, owner_conninfo, "remove-station", alone ? *role : "");
      !problem.empty()) {
    return Refused(problem);
  }
  // Both must be lacking. A station without a role but with a tile left in station_states still
  // goes through the steps, so that the tile can be cleared.
  if (role->empty() && state->front()[0] == "0") {
    return {"No station " + station + " on the line: nothing changed (its " + *units +
                " stay as they are).\n",
            {}};
  }
  // All in one transaction, so the page cannot show a station half removed. The line_stations row
  // is kept and marked with the time and the role, and AddStation clears those marks when the
  // station comes back.
  std::vector<Step> steps = {
      {"DELETE FROM station_roles WHERE station = $1", {station}, ""},
      // What its tool, where it still runs, asks of the line from now on calls nobody.
      {"INSERT INTO line_stations (station, removed_at, removed_role) VALUES ($1, now(), $2) "
       "ON CONFLICT (station) DO UPDATE SET (removed_at, removed_role) = (now(), $2)",
       {station, *role},
       ""},
      {"DELETE FROM station_states WHERE station = $1",
       {station},
       "took away " + station + "'s tile: the page and the reports show it no more"},
  };
  if (!role->empty()) {
    steps.push_back({"DELETE FROM refused_states WHERE role_name = $1", {*role}, ""});
    // Open orders are closed with an outcome rather than deleted, so the record says why they were
    // not carried out, and they no longer count as waiting.
    steps.push_back(
        {"UPDATE station_orders SET done_at = now(), outcome = 'the station was "
         "removed' WHERE role_name = $1 AND done_at IS NULL",
         {*role},
         ""});
  }
  if (alone) {
    // The old names belong to the role, so they are forgotten only when it stands for no other
    // station.
    steps.push_back({"DELETE FROM station_renames WHERE role_name = $1", {*role}, ""});
    // Two pieces of SQL in one step, possible because it has no values. What RevokeStationSql
    // returns must end its last statement itself, or ALTER ROLE would run into it.
    steps.push_back(
        {line::RevokeStationSql(*role) + "ALTER ROLE " + line::QuotedName(*role) + " NOLOGIN",
         {},
         "role " + Shown(*role) + " may no longer log in, add units or write a state"});
  }
  std::string said = "Station " + station + (role->empty() ? "" : ", role " + Shown(*role)) + ":\n";
  if (!RunSteps(store, steps, said, error)) {
    return Failed(error);
  }
  said += "Its " + *units + " stay on the line, readable as before under " + station +
          ". Its tool, where it still runs, keeps its units and shows line: login refused.\n";
  return {said, {}};
}

Done RenameStation(line::LineStore& store, const std::string& owner_conninfo,
                   const std::string& from, const std::string& to) {
  if (const std::string problem = StationNameProblem(to); !problem.empty()) {
    return Refused(problem);
  }
  Done refused;
  const std::optional<Owner> owner = OwnerFor(store, owner_conninfo, "rename-station", refused);
  if (!owner) {
    return refused;
  }
  std::string error;
  const std::optional<std::string> role = RoleOf(store, from, error);
  // Chained as in RemoveStation: a failure at any query leaves units without a value. An empty
  // taken means the new name is free.
  const std::optional<std::string> taken = role ? RoleOf(store, to, error) : std::nullopt;
  const std::optional<std::string> units = taken ? UnitsOf(store, from, error) : std::nullopt;
  if (!units) {
    return Failed(error);
  }
  // Running a finished rename again lands here: the old name has no role any more and the new one
  // has, so the answer is that nothing changed instead of a refusal.
  if (from == to || (role->empty() && *taken != "")) {
    return {"Station " + to + " has that name already: nothing changed.\n", {}};
  }
  if (role->empty()) {
    return Refused("no role stands for a station " + from + " on the line (" +
                   OwnersCommand(owner_conninfo, "stations") + " lists them)");
  }
  if (!taken->empty()) {
    return Refused("station " + to + " is role " + Shown(*taken) + "'s already");
  }
  // Earlier renames are brought up to date so that each old name leads straight to the newest.
  // After A to B, renaming B to C turns the first into A to C and adds B to C. Renaming B back to
  // A instead turns it into A to A, which the DELETE removes before B to A is added. The tile
  // moves only if the new name has none, and only orders still open follow the new name.
  const std::vector<Step> steps = {
      {"UPDATE station_roles SET station = $3 WHERE role_name = $1 AND station = $2",
       {*role, from, to},
       ""},
      {"UPDATE station_renames SET new_station = $3 WHERE role_name = $1 AND new_station = $2",
       {*role, from, to},
       ""},
      {"DELETE FROM station_renames WHERE role_name = $1 AND old_station = $2", {*role, to}, ""},
      {"INSERT INTO station_renames (role_name, old_station, new_station) VALUES ($1, $2, $3) "
       "ON CONFLICT (role_name, old_station) DO UPDATE SET (new_station, renamed_at) = "
       "(EXCLUDED.new_station, now())",
       {*role, from, to},
       ""},
      {"UPDATE station_states SET station = $2 WHERE station = $1 AND NOT EXISTS (SELECT 1 "
       "FROM station_states WHERE station = $2)",
       {from, to},
       ""},
      {"INSERT INTO line_stations (station) VALUES ($1) ON CONFLICT (station) DO UPDATE SET "
       "(added_at, removed_at, removed_role) = (now(), NULL, NULL)",
       {to},
       ""},
      {"DELETE FROM line_stations WHERE station = $1", {from}, ""},
      {"UPDATE station_orders SET station = $2 WHERE role_name = $1 AND done_at IS NULL",
       {*role, to},
       ""},
  };
  std::string said =
      "Station " + from + " is named " + to + " from now on (role " + Shown(*role) + ").\n";
  if (!RunSteps(store, steps, said, error)) {
    return Failed(error);
  }
  // The units keep the name they were sent under, as no step touches them. The owner is told so,
  // since reports will show both names.
  said += "Its " + *units + " under " + from +
          " stay readable under that name. Its tool learns the new name the next time it "
          "reaches the line, and from then on sends its units and its state as " +
          to + ", its notice saying line: now named " + to + ".\nStill to do: set station=" + to +
          " in its qrmx770_upgrade.ini (" +
          OwnersCommand(owner_conninfo,
                        "add-station " + Word(to) + " --role " + Word(*role) + " --files DIR") +
          " writes it), so that its own record names it so too.\n";
  return {said, {}};
}

Done OrderOnSetAside(line::LineStore& store, const std::string& owner_conninfo,
                     const std::string& station, bool let_in) {
  const char* command = let_in ? "let-in" : "dismiss";
  Done refused;
  const std::optional<Owner> owner = OwnerFor(store, owner_conninfo, command, refused);
  if (!owner) {
    return refused;
  }
  std::string error;
  const std::optional<std::string> role = RoleOf(store, station, error);
  const char* kind = let_in ? line::kLetIn : line::kDismiss;
  // Only an open order of the same kind counts, so a waiting let-in does not stop a dismiss from
  // being added.
  const auto waiting = role ? Rows(store,
                                   "SELECT to_char(ordered_at, 'YYYY-MM-DD HH24:MI:SS') FROM "
                                   "station_orders WHERE role_name = $1 AND kind = $2 AND "
                                   "done_at IS NULL",
                                   {*role, kind}, 1, error)
                            : std::nullopt;
  if (!waiting) {
    return Failed(error);
  }
  // Orders are kept by role, so without one there is nobody to address. This comes after the test
  // for a failed query, where role has a value for certain.
  if (role->empty()) {
    return Refused("no role stands for a station " + station +
                   ", so the line takes none of its "
                   "units: " +
                   OwnersCommand(owner_conninfo, "add-station " + Word(station) + " --role ROLE") +
                   " first");
  }
  const std::string what =
      let_in ? "lets in every unit it set aside, under the name " + station +
                   " (each keeping its port), and sends them again (those the line refuses "
                   "again are set aside anew, with the reason)"
             : "dismisses every unit it set aside: they stay in its own record, sent no more";
  // A second order of the same kind would tell the tool nothing new, so the time of the waiting
  // one is given instead and no row is added.
  if (!waiting->empty()) {
    return {"Station " + station + " was told so at " + waiting->front()[0] +
                " already, and has not reached the line since: nothing changed.\n",
            {}};
  }
  std::string said = "Station " + station + ":\n";
  // Just the order is written here. The units set aside are in the station's own record, which
  // this command does not reach, so the change comes when the tool reads the order and the text
  // below speaks of the future.
  if (!RunSteps(store,
                {{"INSERT INTO station_orders (role_name, station, kind) VALUES ($1, $2, $3)",
                  {*role, station, kind},
                  "told its tool"}},
                said, error)) {
    return Failed(error);
  }
  said += "The next time its tool reaches the line (within a minute while it runs), it " + what +
          ". Its notice then says no more of them, and qrmx770_record refused at the station "
          "says what became of each.\n";
  return {said, {}};
}

Done SetTimeZone(line::LineStore& store, const std::string& zone) {
  Done refused;
  if (!OwnerFor(store, "", "set-time-zone", refused)) {
    return refused;
  }
  std::string error;
  // The name is looked up in the server's own list, by exact spelling: Asia/Shanghai is found,
  // asia/shanghai is not. The second column is "" while no zone has been set.
  const auto known = Rows(store,
                          "SELECT EXISTS (SELECT 1 FROM pg_timezone_names WHERE name = $1)::text, "
                          "coalesce((SELECT time_zone FROM line_clock), '')",
                          {zone}, 2, error);
  if (!known) {
    return Failed(error);
  }
  if (known->front()[0] != "true") {
    // Unlike what Refused returns, this also sets the third member of Done.
    return {{},
            zone +
                " is no time zone the line's server knows (a name such as Asia/Shanghai, as "
                "pg_timezone_names lists them)",
            true};
  }
  const std::string was = known->front()[1];
  if (was == zone) {
    return {"The line's time zone is " + zone + " already: nothing changed.\n", {}};
  }
  std::string said;
  // The conflict on one_row makes this an insert the first time and an update afterwards, so
  // line_clock keeps a single row, which the subselect above relies on.
  if (!RunSteps(store,
                {{"INSERT INTO line_clock (time_zone) VALUES ($1) ON CONFLICT (one_row) DO UPDATE "
                  "SET time_zone = EXCLUDED.time_zone",
                  {zone},
                  ""}},
                said, error)) {
    return Failed(error);
  }
  return {"The line's time zone is now " + zone + (was.empty() ? "" : " (it was " + was + ")") +
              ": the live page and the reports tell the line's day and times by it.\n",
          {}};
}

Done KeepStateChanges(line::LineStore& store, const std::string& owner_conninfo,
                      const std::string& days) {
  Done refused;
  if (!OwnerFor(store, owner_conninfo, "keep-state-changes", refused)) {
    return refused;
  }
  std::string error;
  const auto kept = Rows(store, "SELECT state_change_days::text FROM line_keeps", {}, 1, error);
  if (!kept) {
    return Failed(error);
  }
  // Compared as text with the number as the server writes it, so 30 matches "30".
  if (!kept->empty() && kept->front()[0] == days) {
    return {"The line keeps each station's changes of state for " + days +
                " days already: nothing changed.\n",
            {}};
  }
  std::string said;
  // The cast is made by the server: a text that is no integer, or one too large, fails there and
  // comes back through Failed with the old number still in force. No stored changes are deleted by
  // this step.
  if (!RunSteps(store, {{"UPDATE line_keeps SET state_change_days = $1::integer", {days}, ""}},
                said, error)) {
    return Failed(error);
  }
  return {"The line keeps each station's changes of state for " + days +
              " days now (a station's own older ones go as it writes its next).\n",
          {}};
}

Done CloseSchema(line::LineStore& store, const std::string&) {
  // Needs neither the line's tables nor their version: it is what the other commands ask first.
  std::string error;
  // OwnerOf is called directly, as OwnerFor would put the other commands' conditions before this
  // one.
  const std::optional<Owner> owner = OwnerOf(store, error);
  if (!owner) {
    return Failed(error);
  }
  // This name goes into the REVOKE unquoted by this method, so it must already be in the form SQL
  // takes. For the owner to read it passes through Seen.
  const std::string& schema = owner->schema.name;
  if (!owner->schema.open) {
    return {"No role but the owner may create in the line's schema: nothing changed.\n", {}};
  }
  std::string said;
  // The schema is read again after the commit because a REVOKE that did nothing still counts as
  // run. A failed step and a failed second reading both leave still without a value, so one test
  // serves for both.
  const auto still =
      RunSteps(store, {{"REVOKE CREATE ON SCHEMA " + schema + " FROM PUBLIC", {}, ""}}, said, error)
          ? SchemaOf(store, error)
          : std::nullopt;
  if (!still) {
    return Failed(error);
  }
  if (still->open) {
    // A role that does not own the schema revokes nothing, and the server only warns.
    return Refused("the line's schema " + Seen(schema) + " is role " + Shown(still->owner) +
                   "'s, who alone takes that right away: run close-schema as " +
                   Shown(still->owner));
  }
  // Closing the schema stops new objects only. Those that other roles made before are listed from
  // the second reading, because this command does not drop them.
  return {"No role but the owner may create in the line's schema " + Seen(schema) +
              " from now on." +
              (still->others.empty()
                   ? std::string()
                   : " What other roles made there is still there, and the owner's commands "
                     "refuse to run beside it: " +
                         Seen(still->others) + "; their owners (or a superuser) drop it.") +
              "\n",
          {}};
}

}  // namespace admin
