#pragma once

#include <optional>
#include <string>

namespace line {
class LineStore;
}

namespace admin {

// What init tells the line's owner once the tables are of this tool's version: by name, every
// role whose rights are those of an earlier version (a role that may add units but stands for
// no station, a station's role that cannot write its state, a reader that cannot read what this
// version added), each with the owner's command that mends it on the line of `owner_conninfo`.
// Empty when every role is as this version needs.
std::optional<std::string> RolesToMend(line::LineStore& store, const std::string& owner_conninfo,
                                       std::string& error);

// Why init may not touch the line's schema (see SchemaProblem in owner_sql.h: another role may
// create in it, or has functions or operators there), with what mends it; "" when it may.
std::optional<std::string> UntrustedSchema(line::LineStore& store,
                                           const std::string& owner_conninfo, std::string& error);

// What init does so that no role but the database's owner makes temporary objects in the line's
// database (PostgreSQL lets every role by default; a station, a reader and this tool need none,
// and a temporary table is what a role would put in the way of a function that runs as the
// owner): PUBLIC's right taken away where this role may, and said; where only the database's
// owner may, who runs what. "" when no role but the owner may already.
std::optional<std::string> CloseTemporary(line::LineStore& store, std::string& error);
// What check finds when every role may make temporary objects there, with what mends it; "" when
// none may.
std::optional<std::string> TemporaryOpenToAll(line::LineStore& store,
                                              const std::string& owner_conninfo,
                                              std::string& error);

// The rows made before the tables refused what the page and the reports cannot read: they are
// kept, the readers leave them out, and this names them. Once none is left, the tables' rules
// are marked as holding for every row (so that this is not looked for again). Empty when none.
std::optional<std::string> UnreadableRows(line::LineStore& store, std::string& error);

// Who holds a lock on the line's tables (role, application, since when), for an init that
// waited for one in vain; empty when nobody does any more.
std::string LockHolders(line::LineStore& store);

}  // namespace admin
