/*
 * Tells the owner, as text ready to print, what the line's database still needs: roles short of
 * rights, PUBLIC's right to temporary objects, rows that cannot be read, and the sessions that
 * hold locks. Except for LockHolders, the public functions return nothing when a query failed and
 * otherwise a text, which is empty when a search finds nothing to tell. Most only read, but
 * CloseTemporary revokes a right and UnreadableRows validates constraints. They share no state but
 * the store handed to each.
 */
#include "admin/line_init.h"

#include <functional>
#include <vector>

#include "admin/line_owner.h"
#include "admin/owner_sql.h"
#include "line/line_schema.h"
#include "line/line_store.h"

namespace admin {

namespace {

using Row = line::LineStore::Row;

// The first column of each row, or nothing when the read failed.
std::optional<std::vector<std::string>> FirstColumn(line::LineStore& store, const std::string& sql,
                                                    std::string& error) {
  std::vector<std::string> texts;
  if (!store.Read(
          sql, {}, [&](const Row& row) { texts.push_back(row.Text(0)); }, error)) {
    return std::nullopt;
  }
  return texts;
}

std::string Listed(const std::vector<std::string>& names) {
  std::string listed;
  for (const std::string& name : names) {
    listed += (listed.empty() ? "" : ", ") + name;
  }
  return listed;
}

// One finding: its heading, the query of its roles (each with its station, where it has one),
// and the command that mends each.
struct Finding {
  const char* heading;
  // Must give two columns, the role and its station, with '' for a role that has none; Rows is
  // asked for exactly two.
  std::string sql;
  // Gives only the owner's command and its arguments; OwnersCommand adds what goes around them.
  std::function<std::string(const std::string& role, const std::string& station)> command;
};

}  // namespace

// Runs the findings' queries in turn and tells those that return roles, each role with its
// command. One failed query drops the whole text, so a partial list is not taken for a full one.
std::optional<std::string> RolesToMend(line::LineStore& store, const std::string& owner_conninfo,
                                       std::string& error) {
  const std::string state_function = line::kStateFunction;
  // The order counts: the first entry must stay the one about roles without a station, as
  // `unmapped` below is decided by its place.
  const std::vector<Finding> findings = {
      {"Roles that may add units but stand for no station: the line refuses their units and "
       "state until each is given its station (STATION: the station= of its PC's settings)",
       std::string("SELECT r.rolname::text, '' ") + kOtherLogins +
           " AND has_table_privilege(r.oid, 'units', 'INSERT') AND NOT EXISTS (SELECT 1 FROM "
           "station_roles s WHERE s.role_name = r.rolname) ORDER BY 1",
       [](const std::string& role, const std::string&) {
         return "add-station STATION --role " + Word(role);
       }},
      {"Stations' roles that cannot write their state",
       std::string("SELECT r.rolname::text, (SELECT min(s.station) FROM station_roles s WHERE "
                   "s.role_name = r.rolname) ") +
           kOtherLogins +
           " AND EXISTS (SELECT 1 FROM station_roles s WHERE s.role_name = r.rolname) AND NOT "
           "has_function_privilege(r.oid, '" +
           state_function + "', 'EXECUTE') ORDER BY 1",
       [](const std::string& role, const std::string& station) {
         // The query picks min(station), so a role that stands for several stations is told with
         // one command, for the first by name.
         return "add-station " + Word(station) + " --role " + Word(role);
       }},
      {"Stations' roles whose statements, waits for a lock and idle transactions have no "
       "station's bounds",
       std::string("SELECT r.rolname::text, (SELECT min(s.station) FROM station_roles s WHERE "
                   "s.role_name = r.rolname) ") +
           kOtherLogins +
           " AND EXISTS (SELECT 1 FROM station_roles s WHERE s.role_name = r.rolname) AND NOT " +
           BoundedSql("r") + " ORDER BY 1",
       [](const std::string& role, const std::string& station) {
         return "add-station " + Word(station) + " --role " + Word(role);
       }},
      {"Readers that cannot read the stations' states, their changes, the states refused or the "
       "line's stations",
       std::string("SELECT r.rolname::text, '' ") + kOtherLogins +
           " AND has_table_privilege(r.oid, 'units', 'SELECT') AND NOT " +
           ReadsTheLineSql("r.oid") + " ORDER BY 1",
       [](const std::string& role, const std::string&) { return "add-reader " + Word(role); }},
  };
  std::string told;
  bool unmapped = false;
  for (const Finding& finding : findings) {
    const auto roles = Rows(store, finding.sql, {}, 2, error);
    if (!roles) {
      return std::nullopt;
    }
    if (roles->empty()) {
      continue;
    }
    // Compares addresses, not headings: true once the first finding has returned a role.
    unmapped = unmapped || &finding == &findings.front();
    told += std::string(finding.heading) + ":\n";
    for (const Texts& role : *roles) {
      told += "  " + Shown(role[0]) + ": " +
              OwnersCommand(owner_conninfo, finding.command(role[0], role[1])) + "\n";
    }
  }
  // Only roles without a station make this search worth its cost, since its answer helps the owner
  // fill in STATION. A unit's station may carry a part after a slash: for station A1, "A1/left" is
  // covered because its first 3 characters are "A1/", while "A10" is not. At most 20 names are
  // told.
  if (unmapped) {
    // A full read of the units: init is run now and then, by hand.
    const auto stations = FirstColumn(
        store,
        "SELECT DISTINCT split_part(u.station, '/', 1) FROM units u WHERE NOT EXISTS (SELECT 1 "
        "FROM station_roles s WHERE u.station = s.station OR left(u.station, length(s.station) "
        "+ 1) = s.station || '/') ORDER BY 1 LIMIT 20",
        error);
    if (!stations) {
      return std::nullopt;
    }
    if (!stations->empty()) {
      std::vector<std::string> shown;
      for (const std::string& station : *stations) {
        shown.push_back(Shown(station));
      }
      told += "Stations in the units that no role stands for: " + Listed(shown) + "\n";
    }
  }
  return told;
}

namespace {

// The line's database as SQL names it, its owner, and whether this role may act as its owner,
// when PUBLIC may make temporary objects there; no row when not.
constexpr char kTemporaryOpenSql[] =
    "SELECT pg_catalog.quote_ident(CAST(d.datname AS pg_catalog.text)), "
    "CAST(pg_catalog.pg_get_userbyid(d.datdba) AS pg_catalog.text), "
    "CAST(pg_catalog.pg_has_role(current_user, d.datdba, 'USAGE') AS pg_catalog.text) FROM "
    "pg_catalog.pg_database d WHERE d.datname OPERATOR(pg_catalog.=) "
    "pg_catalog.current_database() AND pg_catalog.has_database_privilege('public', d.oid, "
    "'TEMPORARY')";

}  // namespace

std::optional<std::string> UntrustedSchema(line::LineStore& store,
                                           const std::string& owner_conninfo, std::string& error) {
  const std::optional<Schema> schema = SchemaOf(store, error);
  // Nothing means that the schema could not be read; otherwise SchemaProblem's words are passed on
  // as they are.
  return schema ? std::optional(SchemaProblem(*schema, owner_conninfo)) : std::nullopt;
}

// Takes from PUBLIC the right to make temporary objects when this role may act as the database's
// owner, and otherwise returns the statement for the owner to run, changing nothing.
std::optional<std::string> CloseTemporary(line::LineStore& store, std::string& error) {
  const auto open = Rows(store, kTemporaryOpenSql, {}, 3, error);
  // No row means that PUBLIC does not have the right: an empty text, as there is nothing to do.
  // This makes a second call harmless.
  if (!open || open->empty()) {
    return open ? std::optional(std::string()) : std::nullopt;
  }
  const Texts& database = open->front();
  if (database[2] != "true") {
    return "Every role may make temporary objects in the line's database " + Shown(database[0]) +
           " (PostgreSQL's default), and none needs to; the database is role " +
           Shown(database[1]) +
           "'s, who takes that right away with\n  REVOKE TEMPORARY ON "
           "DATABASE " +
           Seen(database[0]) + " FROM PUBLIC;\n";
  }
  // database[0] comes from quote_ident and is already fit for SQL; quoting it again would break a
  // name that needs quotes, such as "Line B".
  if (!store.Run("REVOKE TEMPORARY ON DATABASE " + database[0] + " FROM PUBLIC", error)) {
    return std::nullopt;
  }
  return "No role but the database's owner may make temporary objects in the line's database " +
         Shown(database[0]) + " from now on (a station, a reader and this tool need none).\n";
}

// Asks the same question as CloseTemporary but changes nothing, which lets CheckLine use it. The
// text has no line end, as it becomes an item of a list.
std::optional<std::string> TemporaryOpenToAll(line::LineStore& store,
                                              const std::string& owner_conninfo,
                                              std::string& error) {
  const auto open = Rows(store, kTemporaryOpenSql, {}, 3, error);
  if (!open || open->empty()) {
    return open ? std::optional(std::string()) : std::nullopt;
  }
  const Texts& database = open->front();
  return "every role may make temporary objects in the line's database " + Shown(database[0]) +
         ", which no station or reader needs: " +
         (database[2] == "true" ? OwnersCommand(owner_conninfo, "init") + " takes that right away"
                                : "its owner " + Shown(database[1]) +
                                      " takes it away with REVOKE TEMPORARY ON DATABASE " +
                                      Seen(database[0]) + " FROM PUBLIC");
}

// Tries to bring each table's readability constraint to validated, and names the rows that prevent
// it. The rows themselves are left as they are.
std::optional<std::string> UnreadableRows(line::LineStore& store, std::string& error) {
  struct Rule {
    const char* table;
    const char* constraint;
    // The constraint's condition as SQL, used both to find the rows that break it and in the query
    // told to the owner.
    std::string check;
    const char* key;
  };
  const std::vector<Rule> rules = {
      {"units", line::kUnitsReadable, line::UnitsReadableCheck(), "id"},
      {"station_states", line::kStatesReadable, line::kStateBounded, "station"},
  };
  std::string told;
  for (const Rule& rule : rules) {
    const auto validated =
        FirstColumn(store,
                    std::string("SELECT convalidated::text FROM pg_constraint WHERE conname = '") +
                        rule.constraint + "' AND conrelid = to_regclass('" + rule.table + "')",
                    error);
    if (!validated) {
      return std::nullopt;
    }
    // A validated constraint vouches for every row, so the table need not be searched again.
    if (!validated->empty() && validated->front() == "true") {
      continue;
    }
    // A condition that comes out null counts as broken, through coalesce. The key is cut to 100
    // characters, as it may itself be the text that is too long.
    const auto breaking =
        FirstColumn(store,
                    std::string("SELECT left(") + rule.key + ", 100) FROM " + rule.table +
                        " WHERE NOT coalesce((" + rule.check + "), false) ORDER BY 1 LIMIT 11",
                    error);
    if (!breaking) {
      return std::nullopt;
    }
    // No row stands in the way, so the constraint is validated now and the next call skips this
    // table at the check above.
    if (breaking->empty()) {
      if (!store.Run(
              std::string("ALTER TABLE ") + rule.table + " VALIDATE CONSTRAINT " + rule.constraint,
              error)) {
        return std::nullopt;
      }
      continue;
    }
    std::vector<std::string> named;
    // Up to 11 rows were read but 10 are named: the eleventh only shows that there are more. With
    // 11 rows the list ends in ", ..."; with exactly 10 it does not.
    for (std::size_t i = 0; i < std::min<std::size_t>(10, breaking->size()); ++i) {
      named.push_back(Seen((*breaking)[i]));
    }
    told += std::string("Rows of ") + rule.table +
            " made before this version hold what the page and the reports cannot read (a time "
            "that is no time, a text too long); they are kept, and left out where they cannot "
            "be read: " +
            Listed(named) + (breaking->size() > named.size() ? ", ..." : "") +
            "\n  They are listed with: SELECT * FROM " + rule.table + " WHERE NOT (" + rule.check +
            ");\n";
  }
  return told;
}

// Names the sessions, other than this one, that hold a lock on something in the line's schema or
// the advisory lock for upgrades. It serves to explain a wait, so a failed read gives no error,
// just whatever was gathered, as a rule an empty text.
std::string LockHolders(line::LineStore& store) {
  std::string error;
  std::string told;
  // DISTINCT matters because one session often holds many locks and should be told once.
  // PostgreSQL hides the start of another role's transaction from a role without the right to see
  // it; coalesce puts words in its place.
  store.Read(
      "SELECT DISTINCT a.usename::text, a.application_name, coalesce(to_char(a.xact_start, "
      "'YYYY-MM-DD HH24:MI:SS TZ'), 'a time not shown to this role'), a.pid::text "
      "FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid LEFT JOIN pg_class c ON c.oid = "
      "l.relation WHERE l.granted AND a.pid <> pg_backend_pid() AND l.database = (SELECT oid "
      "FROM pg_database WHERE datname = current_database()) AND ((l.locktype = 'relation' AND "
      "c.relnamespace = current_schema()::regnamespace) OR (l.locktype = 'advisory' AND "
      "l.objid = " +
          std::to_string(line::kUpgradeLockKey) + ")) ORDER BY 4",
      {},
      [&](const Row& row) {
        told += "  role " + Shown(row.Text(0)) + " (application \"" + Seen(row.Text(1)) +
                "\", in a transaction since " + row.Text(2) + ", process " + row.Text(3) + ")\n";
      },
      error);
  return told;
}

}  // namespace admin
