/*
 * Gathers the facts the owner's commands decide on and words their refusals. OwnerOf reads who is
 * connected, who owns the tables, their version and the state of the schema; VersionProblem and
 * OwnerProblem turn that record into the first obstacle found, or an empty string. The functions
 * ending in Sql run nothing: they return SQL to be spliced into larger queries, so the role they
 * take is an SQL expression, such as a parameter or a column, and not a bare name. Where a query
 * is run, nullopt means that the read failed, which callers must keep apart from an empty result.
 */
#include "admin/owner_sql.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "admin/line_owner.h"
#include "line/line_schema.h"
#include "line/line_store.h"
#include "quoting/quoting.h"

namespace admin {

// An empty vector means the query ran and found nothing; nullopt means it failed. Each row is
// copied out as text inside the callback, and columns must match the number the query selects.
std::optional<std::vector<Texts>> Rows(line::LineStore& store, const std::string& sql,
                                       const Texts& values, int columns, std::string& error) {
  std::vector<Texts> rows;
  const bool read = store.Read(
      sql, values,
      [&](const line::LineStore::Row& row) {
        Texts texts;
        for (int i = 0; i < columns; ++i) {
          // NULL becomes an empty string, so a query that must tell the two apart has to do so in
          // its own SQL.
          texts.push_back(row.IsNull(i) ? std::string() : row.Text(i));
        }
        rows.push_back(std::move(texts));
      },
      error);
  return read ? std::optional(std::move(rows)) : std::nullopt;
}

bool Change(line::LineStore& store, const std::string& sql, const Texts& values,
            std::string& error) {
  // A statement goes through Read like a query, with its rows dropped. The result says whether it
  // ran, not whether it changed a row.
  return store.Read(
      sql, values, [](const line::LineStore::Row&) {}, error);
}

std::string Word(const std::string& word) {
  return quoting::ShownShellWord(word);
}

std::string Shown(const std::string& name) {
  return quoting::ShownName(name);
}

std::string ShownList(const std::string& names) {
  std::string shown;
  for (std::size_t at = 0; at < names.size();) {
    // At the last name find gives npos, which min turns into the text's length. For "a, b" the
    // first comma is at 1, the next name starts at 3 and ends at 4, and at becomes 6, which ends
    // the loop.
    const std::size_t comma = std::min(names.find(", ", at), names.size());
    shown += (shown.empty() ? "" : ", ") + Shown(names.substr(at, comma - at));
    at = comma + 2;
  }
  return shown;
}

std::string Seen(const std::string& text) {
  return quoting::ForTerminal(text);
}

namespace {

// Every name qualified, every operator pg_catalog's: this runs before the owner's commands know
// whether another role may have put code in the schema.
constexpr char kSchemaSql[] =
    "SELECT pg_catalog.quote_ident(CAST(n.nspname AS pg_catalog.text)), "
    "CAST(pg_catalog.pg_get_userbyid(n.nspowner) AS pg_catalog.text), "
    "CAST(pg_catalog.has_schema_privilege('public', n.oid, 'CREATE') AS pg_catalog.text), "
    "coalesce((SELECT pg_catalog.string_agg(f.what, ', ') FROM (SELECT "
    "CAST(CAST(p.oid AS pg_catalog.regprocedure) AS pg_catalog.text) AS what, p.proowner AS who "
    "FROM pg_catalog.pg_proc p WHERE p.pronamespace OPERATOR(pg_catalog.=) n.oid UNION ALL SELECT "
    "CAST(CAST(o.oid AS pg_catalog.regoperator) AS pg_catalog.text), o.oprowner FROM "
    "pg_catalog.pg_operator o WHERE o.oprnamespace OPERATOR(pg_catalog.=) n.oid) f JOIN "
    "pg_catalog.pg_roles r ON r.oid OPERATOR(pg_catalog.=) f.who WHERE NOT r.rolsuper AND NOT "
    "pg_catalog.pg_has_role(current_user, f.who, 'USAGE') AND f.who IS DISTINCT FROM (SELECT "
    "c.relowner FROM pg_catalog.pg_class c WHERE c.relname OPERATOR(pg_catalog.=) 'units' AND "
    "c.relnamespace OPERATOR(pg_catalog.=) n.oid)), '') FROM pg_catalog.pg_namespace n "
    "WHERE n.nspname OPERATOR(pg_catalog.=) pg_catalog.current_schema()";

}  // namespace

// The query's last column lists functions and operators in the schema whose owner is no superuser,
// is not a role whose rights the current user has, and does not own the units table. Its IS
// DISTINCT FROM keeps them listed when there is no units table and that owner is NULL.
std::optional<Schema> SchemaOf(line::LineStore& store, std::string& error) {
  const auto rows = Rows(store, kSchemaSql, {}, 4, error);
  if (!rows) {
    return std::nullopt;
  }
  // current_schema() is NULL when no schema of the search path exists; the comparison then matches
  // no row, and a default Schema stands for that.
  if (rows->empty()) {
    return Schema{};
  }
  const Texts& row = rows->front();
  // The values fill Schema by position, so the order of the SELECT list matters. A boolean cast to
  // text reads "true" or "false", not "t" or "f".
  return Schema{row[0], row[1], row[2] == "true", row[3]};
}

std::string SchemaProblem(const Schema& schema, const std::string& owner_conninfo) {
  // The open schema is reported before the foreign code in it: as long as every role may create
  // there, dropping what is found would not stop more from appearing.
  if (schema.open) {
    return "every role may create in the line's schema " + Seen(schema.name) +
           " (PostgreSQL 14's default, kept by pg_upgrade), so another role's code could run "
           "with the owner's rights in the owner's own commands: take that right away first "
           "with " +
           OwnersCommand(owner_conninfo, "close-schema") + " (as the schema's owner, " +
           Shown(schema.owner) + ")";
  }
  if (!schema.others.empty()) {
    return "the line's schema " + Seen(schema.name) +
           " holds functions or operators of other roles, whose code could run with the "
           "owner's rights in the owner's own commands: " +
           Seen(schema.others) + "; their owners (or a superuser) drop them first";
  }
  return {};
}

std::optional<Owner> OwnerOf(line::LineStore& store, std::string& error) {
  // The schema's state is only carried along in the Owner here; it is VersionProblem that judges
  // it.
  const std::optional<Schema> schema = SchemaOf(store, error);
  if (!schema) {
    return std::nullopt;
  }
  // to_regclass gives NULL for a missing table instead of an error, so on a line without tables
  // the owner of units comes back as an empty string.
  const auto rows = Rows(store,
                         "SELECT current_user::text, coalesce((SELECT "
                         "pg_get_userbyid(relowner)::text FROM pg_class WHERE oid = "
                         "to_regclass('units')), ''), r.rolsuper::text, r.rolcreaterole::text, "
                         "current_database()::text FROM pg_roles r WHERE r.rolname = current_user",
                         {}, 5, error);
  // The version is asked for only when the first read worked. A failed read therefore leaves
  // version empty too, and the next test stops before it dereferences rows.
  const std::optional<int> version = rows ? store.SchemaVersion(error) : std::nullopt;
  if (!version || rows->empty()) {
    return std::nullopt;
  }
  const Texts& row = rows->front();
  return Owner{row[0], row[1], row[2] == "true", row[3] == "true", row[4], *version, *schema};
}

std::string VersionProblem(const Owner& owner, const std::string& owner_conninfo) {
  // The schema comes before the version because the remedy for an old version is init, itself one
  // of the owner's commands that foreign code could run in.
  if (const std::string problem = SchemaProblem(owner.schema, owner_conninfo); !problem.empty()) {
    return problem;
  }
  // The newest version is the number of migrations this tool has. With 5 of them, a line at 3 is
  // sent to init, one at 5 passes, and one at 6 needs a newer tool, since nothing here takes
  // tables back.
  const int latest = static_cast<int>(line::LineMigrations().size());
  if (owner.version == 0) {
    return "the line has no tables yet: make them first with " +
           OwnersCommand(owner_conninfo, "init");
  }
  if (owner.version < latest) {
    return "the line's tables are of version " + std::to_string(owner.version) +
           ", older than this tool's " + std::to_string(latest) +
           ": bring them up to date first with " + OwnersCommand(owner_conninfo, "init");
  }
  if (owner.version > latest) {
    return "the line's tables are of version " + std::to_string(owner.version) +
           ", newer than this tool's " + std::to_string(latest) +
           ": run the newest tool of the line";
  }
  return {};
}

std::string OwnerProblem(const Owner& owner, const std::string& owner_conninfo,
                         const std::string& command, const std::string& role_changed) {
  // The version goes first: without a units table tables_owner is empty, and the ownership message
  // below would name no role.
  if (const std::string version = VersionProblem(owner, owner_conninfo); !version.empty()) {
    return version;
  }
  if (!owner.superuser && owner.tables_owner != owner.user) {
    return command + " changes the line's tables, which are role " + owner.tables_owner +
           "'s: run it as " + owner.tables_owner + " (user=" + owner.tables_owner +
           " in --line), not as " + owner.user;
  }
  // An empty role_changed means that the command touches no login role, so CREATEROLE is not asked
  // for. A superuser passes both this test and the one on ownership.
  if (!role_changed.empty() && !owner.superuser && !owner.creates_roles) {
    return command + " makes or changes the login role " + role_changed +
           ", which needs the right to create roles: role " + owner.user +
           " lacks CREATEROLE (a superuser of the server gives it with ALTER ROLE " +
           line::QuotedName(owner.user) + " CREATEROLE), or run it as a superuser";
  }
  return {};
}

namespace {

// Each of the line's tables, as the list names them.
std::vector<std::string> LineTables() {
  std::vector<std::string> tables;
  const std::string listed = line::kLineTables;
  for (std::size_t at = 0; at < listed.size();) {
    const std::size_t comma = std::min(listed.find(", ", at), listed.size());
    tables.push_back(listed.substr(at, comma - at));
    at = comma + 2;
  }
  return tables;
}

std::string Joined(const std::vector<std::string>& texts, const std::string& before,
                   const std::string& after) {
  std::string joined;
  for (const std::string& text : texts) {
    joined += (joined.empty() ? "" : ", ") + before + text + after;
  }
  return joined;
}

}  // namespace

std::string StationNameProblem(const std::string& name) {
  // The test for empty has to come first, as front() and back() are undefined on an empty string.
  if (name.empty() || name.front() == ' ' || name.back() == ' ') {
    return "a station's name is not empty, and starts and ends with no space";
  }
  if (name.size() > 128) {
    return "a station's name is at most 128 characters (" + std::to_string(name.size()) + ")";
  }
  // UnitsOf counts every unit under "bench-7/" as one of bench-7, so a station named bench-7/2
  // would have its units counted there as well.
  if (name.find('/') != std::string::npos) {
    return "a station's name holds no '/': its units add their port after one";
  }
  if (!quoting::IsPlainName(name)) {
    return "not a name for a station: " + Shown(name) +
           " (printable ASCII without spaces or backslashes, so that no name can pass for "
           "another)";
  }
  return {};
}

std::string RoleNameProblem(const std::string& role) {
  // PostgreSQL cuts identifiers to 63 bytes by default, so a longer name would end up as a
  // different role. It also reserves names starting with pg_ for itself, hence the prefix test
  // below.
  if (role.empty() || role.size() > 63) {
    return "a role's name is 1 to 63 bytes (" + std::to_string(role.size()) +
           "): name one with --role ROLE";
  }
  if (!quoting::IsPlainName(role) || role.starts_with("pg_")) {
    return "not a name for a role: " + Shown(role) +
           " (printable ASCII without spaces or backslashes, not starting with pg_)";
  }
  return {};
}

std::string LineTablesSql() {
  // A table that does not exist becomes a NULL element, which = ANY does not match, so it drops
  // out of the query without an error.
  return "ARRAY[" + Joined(LineTables(), "to_regclass('", "')") + "]";
}

// Looks only at rights granted to the role by name in the tables' access lists; what it has
// through PUBLIC or another role is left to MayBeyondSql. The kept list goes into NOT IN, so it
// must not be empty. The result is an empty string when there is nothing beyond it.
std::string GrantedBeyondSql(const std::string& role, const std::string& kept) {
  return "coalesce((SELECT string_agg(a.privilege_type || ' on ' || c.relname, ', ' ORDER BY "
         "c.relname, a.privilege_type) FROM pg_class c, aclexplode(c.relacl) a WHERE c.oid = "
         "ANY (" +
         LineTablesSql() +
         ") AND a.grantee = (SELECT oid FROM pg_roles WHERE rolname "
         "= " +
         role + ") AND (a.privilege_type || ' on ' || c.relname) NOT IN (" + kept + ")), '')";
}

// Asks for effective rights, so those from ownership, PUBLIC and inherited memberships count too.
// It gives NULL, not an empty string, when nothing is beyond the kept list, and
// MembershipsBeyondSql relies on that. has_table_privilege raises an error for a missing table, so
// the line's tables must exist.
std::string MayBeyondSql(const std::string& role, const std::string& kept) {
  return "(SELECT string_agg(p || ' on ' || t, ', ' ORDER BY t, p) FROM unnest(ARRAY[" +
         Joined(LineTables(), "'", "'") +
         "]) t, unnest(ARRAY['SELECT', 'INSERT', 'UPDATE', 'DELETE', 'TRUNCATE']) p WHERE "
         "has_table_privilege(" +
         role + ", t, p) AND (p || ' on ' || t) NOT IN (" + kept + "))";
}

// Each entry must read exactly as the queries above build it, privilege, " on ", table, or NOT IN
// will report a right that was meant to be kept.
std::string StationKeeps() {
  return "'INSERT on units', 'SELECT on line_clock', 'SELECT on line_keeps', "
         "'SELECT on record_version'";
}

std::string ReaderKeeps() {
  return "'SELECT on units', 'SELECT on station_states', 'SELECT on station_state_changes', "
         "'SELECT on refused_states', 'SELECT on line_stations', 'SELECT on unit_serials', "
         "'SELECT on unit_figures', 'SELECT on unit_failures', 'SELECT on unit_times', "
         "'SELECT on line_clock', 'SELECT on line_keeps', 'SELECT on record_version'";
}

// The lower bound to the kept lists' upper one: true only if the role can read every table listed.
// For a list "a, b" it gives has_table_privilege on a AND the same on b, in brackets so that it
// can be combined with other conditions.
std::string ReadsTheLineSql(const std::string& role) {
  std::string reads;
  const std::string listed = line::kReaderTables;
  for (std::size_t at = 0; at < listed.size();) {
    const std::size_t comma = std::min(listed.find(", ", at), listed.size());
    reads += std::string(reads.empty() ? "(" : " AND ") + "has_table_privilege(" + role + ", '" +
             listed.substr(at, comma - at) + "', 'SELECT')";
    at = comma + 2;
  }
  return reads + ")";
}

std::string WritesStateSql(const std::string& role) {
  return "(has_function_privilege(" + role + ", '" + line::kStateFunction +
         "', 'EXECUTE') AND has_function_privilege(" + role + ", '" + line::kEarlierStateFunction +
         "', 'EXECUTE'))";
}

// With no role of that name the subquery yields NULL rather than false.
std::string TooMightySql(const std::string& role) {
  return "(SELECT rolsuper OR rolcreaterole OR rolcreatedb OR rolbypassrls OR rolreplication "
         "FROM pg_roles WHERE rolname = " +
         role + ")";
}

std::string BoundedSql(const std::string& roles) {
  std::string settings;
  for (const line::RoleSetting& setting : line::kStationRoleSettings) {
    settings +=
        std::string(settings.empty() ? "" : ", ") + "'" + setting.name + "=" + setting.Value() + "'";
  }
  // The role's settings are held as name=value texts, and @> asks that every wanted one be among
  // them: {a=1,b=2} contains {a=1} but not {a=2}. Other settings do no harm. A role with none has
  // a NULL rolconfig, which coalesce turns into false.
  return "coalesce(" + roles + ".rolconfig @> ARRAY[" + settings + "]::text[], false)";
}

std::string BoundSql(const std::string& role) {
  return line::BoundStationSql(role);
}

std::string MembershipsBeyondSql(const std::string& role, const std::string& kept) {
  // Here role must be an OID expression, as it is compared with m.member. PostgreSQL does not pass
  // on attributes such as CREATEROLE by membership, but a member may take them up with SET ROLE,
  // so each group is tested for them as well as for its table rights.
  return "coalesce((SELECT string_agg(quote_ident(g.rolname::text), ', ' ORDER BY g.rolname) FROM "
         "pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid WHERE m.member = " +
         role + " AND (" + MayBeyondSql("g.oid", kept) + " IS NOT NULL OR " +
         TooMightySql("g.rolname") + ")), '')";
}

std::optional<std::string> RoleOf(line::LineStore& store, const std::string& station,
                                  std::string& error) {
  // An empty string means that the station has no role, nullopt that the read failed. If several
  // roles stand for the station, the first by name is taken, so repeated calls agree.
  const auto rows = Rows(store,
                         "SELECT role_name::text FROM station_roles WHERE station = $1 ORDER BY "
                         "1 LIMIT 1",
                         {station}, 1, error);
  return rows ? std::optional(rows->empty() ? std::string() : rows->front()[0]) : std::nullopt;
}

std::optional<std::string> UnitsOf(line::LineStore& store, const std::string& station,
                                   std::string& error) {
  // For bench-7 the first 8 characters are compared with "bench-7/", so bench-7/2 counts and
  // bench-70 does not. With LIKE, a _ or % in a station's name would act as a wildcard.
  const auto rows = Rows(store,
                         "SELECT count(*)::text FROM units WHERE station = $1 OR left(station, "
                         "length($1) + 1) = $1 || '/'",
                         {station}, 1, error);
  if (!rows) {
    return std::nullopt;
  }
  // count(*) without GROUP BY gives one row even when nothing matches, so front() is valid here.
  const std::string& count = rows->front()[0];
  return count + (count == "1" ? " unit" : " units");
}

}  // namespace admin
