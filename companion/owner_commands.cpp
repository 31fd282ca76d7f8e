// The line's owner's commands: init makes the line's tables or brings them up to this tool's
// version, and tells the owner what the roles and rows still need.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "admin/line_init.h"
#include "companion/commands.h"
#include "line/line_schema.h"
#include "line/line_store.h"

namespace companion {

namespace {

// Making the line's tables may take a while on a line's years of units.
constexpr std::chrono::minutes kInitSilence{30};

// How long init waits for a lock on the line's tables: meanwhile the stations' units queue
// behind it.
constexpr char kInitLockWait[] = "SET lock_timeout = '5s'";

}  // namespace

// Connects, upgrades the tables, settles the time zone, then checks rows and roles, and stops with
// kFailed at the first step that cannot be done. What the checks find is printed as advice and
// does not change the exit status.
int Init(const Call& call) {
  std::string error;
  const line::LineOptions options{
      .read_only = false, .statement_limit = {}, .silence_limit = kInitSilence};
  std::unique_ptr<line::LineStore> store = line::LineStore::Connect(call.line, options, error);
  std::optional<line::LineStore::Upgrade> upgrade;
  // The lock limit belongs to the database session, so it must be set on this connection before
  // the upgrade asks for its locks. If setting it fails, the upgrade is not tried.
  if (store && store->Run(kInitLockWait, error)) {
    upgrade = store->UpgradeSchema(error);
  }
  if (!upgrade) {
    std::cerr << "qrmx770_record: cannot make or upgrade the line's tables: " << error << "\n";
    // PostgreSQL's message for an expired lock_timeout holds these words. The holders are looked
    // up over the same connection, hence the test that there is one.
    if (store && error.find("lock timeout") != std::string::npos) {
      std::cerr << "Others hold the line's tables, and the stations wait behind init; it gave "
                   "up after 5 s. Run init again once these end (or end them):\n"
                << admin::LockHolders(*store);
    }
    return kFailed;
  }
  const line::LineStore::Upgrade done = upgrade.value_or(line::LineStore::Upgrade{});
  // A version is the number of migrations applied, so the length of the list is the newest version
  // this tool knows.
  const int latest = static_cast<int>(line::LineMigrations().size());
  // Must come before the comparison of `from` and `to`: tables left untouched at a newer version
  // would otherwise be reported as being of this tool's.
  if (done.to > latest) {
    std::cerr << "qrmx770_record: the line's tables are of version " << done.to
              << ", newer than this tool's " << latest
              << ": nothing was done. Run init with the newest tool of the line.\n";
    return kFailed;
  }
  // With 5 migrations, 5 to 5 is nothing to do, 0 to 5 is newly made, and 3 to 5 is an upgrade.
  if (done.from == done.to) {
    std::printf("The line's tables are of version %d, this tool's: nothing to do.\n", done.to);
  } else if (done.from == 0) {
    std::printf("The line's tables are made, version %d.\n", done.to);
  } else {
    std::printf("The line's tables went from version %d to version %d.\n", done.from, done.to);
  }
  // Stays empty when the statement returns no row; the message below then says that the zone "is",
  // not "is now", the one named.
  std::string set_now;
  const bool set = store->Read(
      line::kSetLineTimeZoneSql, {},
      [&](const line::LineStore::Row& row) { set_now = row.Text(0); }, error);
  const std::optional<std::string> zone = set ? store->TimeZone(error) : std::nullopt;
  if (!zone) {
    std::cerr << "qrmx770_record: cannot read or set the line's time zone: " << error << "\n";
    return kFailed;
  }
  std::printf(set_now.empty()
                  ? "The line's time zone is %s.\n"
                  : "The line's time zone is now %s, the server's (its owner sets another with "
                    "UPDATE line_clock SET time_zone = 'Asia/Shanghai', say).\n",
              zone->c_str());
  // Each check runs only if the one before it succeeded, so testing the last result covers all
  // three, and nothing is printed until all are in.
  const std::optional<std::string> open = admin::SchemaOpenToAll(*store, error);
  const std::optional<std::string> unreadable =
      open ? admin::UnreadableRows(*store, error) : std::nullopt;
  const std::optional<std::string> to_mend =
      unreadable ? admin::RolesToMend(*store, error) : std::nullopt;
  if (!to_mend) {
    std::cerr << "qrmx770_record: cannot look through the line's rows and roles: " << error << "\n";
    return kFailed;
  }
  // Printed with fputs, not as a printf format, so that a percent sign in the text stays as it is.
  std::fputs(open->c_str(), stdout);
  std::fputs(unreadable->c_str(), stdout);
  std::fputs(
      to_mend->empty() ? "Every role has the rights this version needs.\n" : to_mend->c_str(),
      stdout);
  // The grants are printed with placeholder names for the owner to fill in; init does not run
  // them.
  std::printf(
      "Stations on an earlier tool go on as before once their role stands for their station; "
      "until then their units wait at the station.\n"
      "A new station's role adds units and writes its state as its own station only, a new "
      "reader's reads:\n%s%s",
      line::StationGrants("station_role", "station name").c_str(),
      line::ReaderGrants("reader_role").c_str());
  return kDone;
}

}  // namespace companion
