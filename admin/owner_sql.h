#pragma once

#include <optional>
#include <string>
#include <vector>

namespace line {
class LineStore;
}

namespace admin {

// What the owner's commands share: their reads and changes of the line's database, the checks
// each makes first, and how they name roles, stations and commands.

using Texts = std::vector<std::string>;

// The rows `sql` answers ($1, ... the values), each its first `columns` cells as texts (NULL as
// "").
std::optional<std::vector<Texts>> Rows(line::LineStore& store, const std::string& sql,
                                       const Texts& values, int columns, std::string& error);
// A statement with its values, whatever it answers.
bool Change(line::LineStore& store, const std::string& sql, const Texts& values,
            std::string& error);

// A word of a command the owner is told to run, quoted for a POSIX shell (only where it must
// be) and shown as a terminal may show it; a name (a station's, a role's) as a person reads it,
// so that it cannot pass for another; and a text that came from a station or the line (a
// notice, a tool's version) with nothing a terminal acts on.
std::string Word(const std::string& word);
std::string Shown(const std::string& name);
// Names as string_agg lists them (", " between them), each shown as Shown shows it.
std::string ShownList(const std::string& names);
std::string Seen(const std::string& text);

// The line's schema as the owner's commands find it, read before anything else with every
// name qualified (nothing in it can be another role's code): as SQL names it, its owner, whether
// every role may create in it, and the functions and operators there that are neither the
// tables' owner's, the connection's (or a role's it is a member of) nor a superuser's.
struct Schema {
  std::string name;
  std::string owner;
  bool open = false;
  std::string others;
};
std::optional<Schema> SchemaOf(line::LineStore& store, std::string& error);
// Why the owner's commands may not run on that schema: code another role made, or may make,
// there would run with the owner's rights in the owner's own statements (a function that fits
// their arguments better than pg_catalog's); "" when none.
std::string SchemaProblem(const Schema& schema, const std::string& owner_conninfo);

// The connection, for the checks every command makes first.
struct Owner {
  std::string user;
  std::string tables_owner;  // "" when there is no table of units
  bool superuser = false;
  bool creates_roles = false;
  std::string database;
  int version = 0;
  Schema schema;
};
std::optional<Owner> OwnerOf(line::LineStore& store, std::string& error);
// Why `command` may not run on this connection: the line's tables not of this tool's version,
// not the tables' owner, or, where it makes or changes the login role `role_changed`, no right
// to. Empty when it may.
std::string OwnerProblem(const Owner& owner, const std::string& owner_conninfo,
                         const std::string& command, const std::string& role_changed);
// Only whether the line's schema may be trusted (SchemaProblem) and its tables are of this
// tool's version.
std::string VersionProblem(const Owner& owner, const std::string& owner_conninfo);

std::string StationNameProblem(const std::string& name);
std::string RoleNameProblem(const std::string& role);

// The login roles the owner's commands look through, as SQL over pg_roles r: all but the
// superusers, the tables' owner and this connection's own.
inline constexpr char kOtherLogins[] =
    "FROM pg_roles r WHERE r.rolcanlogin AND NOT r.rolsuper AND r.rolname <> current_user AND "
    "r.rolname <> coalesce((SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = "
    "to_regclass('units')), '')";

// How many connections at once a station's role may hold (its tool holds two, and one more while
// it starts again).
inline constexpr int kStationConnections = 4;

// The line's tables as SQL lists their oids (ARRAY[...]).
std::string LineTablesSql();
// What the role named by the SQL `role` was granted on the line's tables itself (not through
// PUBLIC or another role), but what `kept` lists as SQL texts ('INSERT on units', ...):
// "UPDATE on units, ...", or "".
std::string GrantedBeyondSql(const std::string& role, const std::string& kept);
// What the role named by the SQL `role` may do on the line's tables, however it came by it, but
// what `kept` lists: "UPDATE on units, ...", or NULL.
std::string MayBeyondSql(const std::string& role, const std::string& kept);
// What a station's role keeps, and a reader's, as `kept` above.
std::string StationKeeps();
std::string ReaderKeeps();
// Whether the role named by the SQL `role` may read every table a reader reads
// (line::kReaderTables).
std::string ReadsTheLineSql(const std::string& role);
// Whether the role named by the SQL `role` may write a station's state with each version's
// function.
std::string WritesStateSql(const std::string& role);
// Whether it may do more than any station or reader needs: a superuser, or one that may create
// roles or databases, replicate or pass row-level security.
std::string TooMightySql(const std::string& role);

// Whether the role (its pg_roles row as `roles`) has every setting a station's role needs
// (line::kStationRoleSettings), and the statements that set them on `role`.
std::string BoundedSql(const std::string& roles);
std::string BoundSql(const std::string& role);
// The roles the role of oid `role` is a direct member of through which it may do more than
// `kept` (as MayBeyondSql takes it) or more than any station or reader needs, each as SQL names
// it (", " between them, or ''): a membership that no grant of the line's shows.
std::string MembershipsBeyondSql(const std::string& role, const std::string& kept);

// The role that stands for `station`, or "" for none.
std::optional<std::string> RoleOf(line::LineStore& store, const std::string& station,
                                  std::string& error);
// How many units the line holds of `station` (under its name, on any port): "12 units".
std::optional<std::string> UnitsOf(line::LineStore& store, const std::string& station,
                                   std::string& error);

}  // namespace admin
