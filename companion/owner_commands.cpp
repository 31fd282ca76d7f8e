// The line's owner's commands: init makes the line's tables or brings them up to this tool's
// version; the others set up and keep the line's stations and readers (admin/line_owner.h). At
// a station, let-in and dismiss settle the units it set aside in its own record.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "admin/line_init.h"
#include "admin/line_owner.h"
#include "companion/commands.h"
#include "line/line_schema.h"
#include "line/line_store.h"
#include "quoting/quoting.h"
#include "record/station_store.h"

namespace companion {

namespace {

// Making the line's tables may take a while on a line's years of units.
constexpr std::chrono::minutes kInitSilence{30};

// How long init waits for a lock on the line's tables: meanwhile the stations' units queue
// behind it.
constexpr char kInitLockWait[] = "SET lock_timeout = '5s'";

// The owner's connection, its statements unlimited in time but for a lock waited on in vain.
std::unique_ptr<line::LineStore> OwnersConnection(const Call& call, std::string& error) {
  // No statement limit, since filling or altering large tables can run long; the silence limit
  // still ends a connection whose server has stopped answering.
  const line::LineOptions options{
      .read_only = false, .statement_limit = {}, .silence_limit = kInitSilence};
  // The lock wait is set on the session itself, so it holds for each statement the command sends
  // later. A connection on which the setting fails is dropped and null returned, with the cause in
  // `error`: no owner's command runs without that bound.
  std::unique_ptr<line::LineStore> store = line::LineStore::Connect(call.line, options, error);
  return store && store->Run(kInitLockWait, error) ? std::move(store) : nullptr;
}

// What an owner's command did, on the standard output, or why it did nothing.
int Said(const admin::Done& done) {
  // What was done is printed even when the command was then refused, and flushed, so that it
  // stands before the reason for stopping.
  std::fputs(done.said.c_str(), stdout);
  if (!done.refused.empty()) {
    std::fflush(stdout);
    return Failed(done.refused);
  }
  return kDone;
}

// Connects, runs the command once and reports it through Said. The store belongs to this function
// and closes when it returns, so a command may use the reference only while it runs.
int OnTheLine(const Call& call, const std::function<admin::Done(line::LineStore& store)>& command) {
  std::string error;
  const std::unique_ptr<line::LineStore> store = OwnersConnection(call, error);
  if (!store) {
    return Failed("cannot reach the line's database: " + error);
  }
  return Said(command(*store));
}

// The braces fill LoginFiles by position, so the order here must follow the order of its fields.
admin::LoginFiles FilesOf(const Call& call) {
  return {call.files, call.password, call.authority, call.authority_key, call.host};
}

// At a station: the units it set aside, settled in its record as `how` says.
int Settle(const Call& call, record::StationStore::Settling how) {
  // StationOf has already printed what is wrong with the settings, so only the status is left to
  // return.
  const std::optional<StationSettings> station = StationOf(call);
  if (!station) {
    return kWrongCall;
  }
  record::StoreError failure;
  const auto store =
      record::StationStore::Open(station->database, record::StationStore::Mode::kExisting, failure);
  if (!store) {
    return Failed("cannot open " + station->database + ": " + failure.message);
  }
  store->WaitForLocks(5000);
  const std::string& which = call.words[0];
  std::vector<std::string> unknown;
  std::string error;
  // A name given with --station goes before the one in the settings file. It is checked before
  // anything is marked, so a bad name leaves the record as it was.
  const std::string name = call.station.empty() ? station->station : call.station;
  if (const std::string problem = admin::StationNameProblem(name); !problem.empty()) {
    std::cerr << "qrmx770_record: " << problem << ": " << quoting::Visible(name) << "\n";
    return kWrongCall;
  }
  // The word "all" goes down as an empty list, any other word as a list of that one id. A unit
  // whose id is "all" could therefore not be named alone.
  const std::optional<int> settled = store->SettleRefusals(
      how, name, which == "all" ? std::vector<std::string>{} : std::vector{which}, unknown, error);
  if (!settled) {
    return Failed("cannot mark the units in " + station->database + ": " + error);
  }
  // At most one id was asked for, so the first unknown one is the whole answer.
  if (!unknown.empty()) {
    return Failed("no unit " + unknown.front() +
                  " is set aside (qrmx770_record refused lists "
                  "those that are)");
  }
  // Letting in 1 unit as ST1 prints "1 unit let in, to go to the line again as ST1."; dismissing 3
  // prints "3 units dismissed: kept here, sent no more.", the name left empty.
  const bool let_in = how == record::StationStore::Settling::kLetIn;
  std::printf("%d %s %s%s.\n", *settled, *settled == 1 ? "unit" : "units",
              let_in ? "let in, to go to the line again as " : "dismissed: kept here, sent no more",
              let_in ? name.c_str() : "");
  if (let_in && *settled > 0) {
    std::printf(
        "The tool sends them the next time it looks (within a minute while it runs); "
        "those the line refuses again are set aside anew, with the reason.\n");
  }
  return kDone;
}

}  // namespace

// Works in stages, each relying on the one before: schema looked at, tables upgraded, time zone
// settled, rows and roles looked through. Tables already at this version do not end it early, so
// running init again after a late failure takes up the remaining stages.
int Init(const Call& call) {
  std::string error;
  const std::unique_ptr<line::LineStore> store = OwnersConnection(call, error);
  std::optional<line::LineStore::Upgrade> upgrade;
  // Without a connection `upgrade` stays empty and `error` keeps the cause, so the message below
  // serves both failures.
  if (store) {
    // Nothing of the owner's runs beside code another role may have put in the schema.
    const std::optional<std::string> untrusted = admin::UntrustedSchema(*store, call.line, error);
    // Three answers: nothing means the look failed, an empty text that the schema holds nothing
    // untrusted, any other text is the reason to stop before the upgrade.
    if (!untrusted) {
      return Failed("cannot look at the line's schema: " + error);
    }
    if (!untrusted->empty()) {
      return Failed("nothing was done: " + *untrusted);
    }
    upgrade = store->UpgradeSchema(error);
  }
  if (!upgrade) {
    std::cerr << "qrmx770_record: cannot make or upgrade the line's tables: "
              << quoting::Visible(error) << "\n";
    // The store is tested first because a failed connection also comes here, and LockHolders needs
    // a live one. The 5 s told to the user must match kInitLockWait.
    if (store && error.find("lock timeout") != std::string::npos) {
      std::cerr << "Others hold the line's tables, and the stations wait behind init; it gave "
                   "up after 5 s. Run init again once these end (or end them):\n"
                << admin::LockHolders(*store);
    }
    return kFailed;
  }
  const line::LineStore::Upgrade done = upgrade.value_or(line::LineStore::Upgrade{});
  // A version is the count of migrations applied: with 7 in the list, the latest is 7. Tables at 8
  // stop init here, before the time zone or any role is touched.
  const int latest = static_cast<int>(line::LineMigrations().size());
  if (done.to > latest) {
    std::cerr << "qrmx770_record: the line's tables are of version " << done.to
              << ", newer than this tool's " << latest
              << ": nothing was done. Run init with the newest tool of the line.\n";
    return kFailed;
  }
  // From 0 to 7 reads as made, from 5 to 7 as upgraded, from 7 to 7 as nothing to do.
  if (done.from == done.to) {
    std::printf("The line's tables are of version %d, this tool's: nothing to do.\n", done.to);
  } else if (done.from == 0) {
    std::printf("The line's tables are made, version %d.\n", done.to);
  } else {
    std::printf("The line's tables went from version %d to version %d.\n", done.from, done.to);
  }
  if (!call.time_zone.empty()) {
    const admin::Done zone = admin::SetTimeZone(*store, call.time_zone);
    // Said prints the outcome but returns one status for every refusal; `wrong` tells a bad zone
    // in the call from a failure at the database.
    if (Said(zone) != kDone) {
      return zone.wrong ? kWrongCall : kFailed;
    }
  } else {
    // Filled only when the statement returns a row, which is how the message below tells a zone
    // set just now from one already there.
    std::string set_now;
    const bool set = store->Read(
        line::kSetLineTimeZoneSql, {},
        [&](const line::LineStore::Row& row) { set_now = row.Text(0); }, error);
    // The zone is read back whether or not it was just set; either failure leaves `zone` empty
    // with its cause in `error`.
    const std::optional<std::string> zone = set ? store->TimeZone(error) : std::nullopt;
    if (!zone) {
      std::cerr << "qrmx770_record: cannot read or set the line's time zone: "
                << quoting::Visible(error) << "\n";
      return kFailed;
    }
    // Both formats take exactly one argument, the zone; a change to one must keep that.
    std::printf(set_now.empty() ? "The line's time zone is %s.\n"
                                : "The line's time zone is now %s, the server's (set another "
                                  "with init --time-zone ZONE or set-time-zone ZONE).\n",
                zone->c_str());
  }
  // Each step runs only if the one before succeeded, so `error` holds the first failure, and a
  // filled `to_mend` proves the other two are filled as well.
  const std::optional<std::string> temporary = admin::CloseTemporary(*store, error);
  const std::optional<std::string> unreadable =
      temporary ? admin::UnreadableRows(*store, error) : std::nullopt;
  const std::optional<std::string> to_mend =
      unreadable ? admin::RolesToMend(*store, call.line, error) : std::nullopt;
  if (!to_mend) {
    std::cerr << "qrmx770_record: cannot look through the line's rows and roles: "
              << quoting::Visible(error) << "\n";
    return kFailed;
  }
  // Printed only once all three are known. Roles that need mending are listed but do not fail
  // init, which still returns kDone.
  std::fputs(temporary->c_str(), stdout);
  std::fputs(unreadable->c_str(), stdout);
  std::fputs(
      to_mend->empty() ? "Every role has the rights this version needs.\n" : to_mend->c_str(),
      stdout);
  std::printf(
      "Stations on an earlier tool go on as before once their role stands for their station; "
      "until then their units wait at the station.\n"
      "Add a station (its role, its rights and the files its PC needs) with\n  %s\n"
      "a reader with\n  %s\nand check the whole line with\n  %s\n",
      admin::OwnersCommand(call.line, "add-station STATION --files DIR ...").c_str(),
      admin::OwnersCommand(call.line, "add-reader ROLE").c_str(),
      admin::OwnersCommand(call.line, "check").c_str());
  return kDone;
}

// Does not go through OnTheLine, which would lose `done.wrong` and with it the status for a zone
// wrongly given.
int SetTimeZone(const Call& call) {
  std::string error;
  const std::unique_ptr<line::LineStore> store = OwnersConnection(call, error);
  if (!store) {
    return Failed("cannot reach the line's database: " + error);
  }
  const admin::Done done = admin::SetTimeZone(*store, call.words[0]);
  const int status = Said(done);
  return done.wrong ? kWrongCall : status;
}

// The lambda holds `call` by reference, which is sound because OnTheLine runs it before returning;
// the same goes for the commands below.
int AddStation(const Call& call) {
  return OnTheLine(call, [&](line::LineStore& store) {
    return admin::AddStation(store, call.line, call.words[0], call.role, FilesOf(call));
  });
}

int AddReader(const Call& call) {
  return OnTheLine(call, [&](line::LineStore& store) {
    return admin::AddReader(store, call.line, call.words[0], FilesOf(call));
  });
}

int RemoveStation(const Call& call) {
  return OnTheLine(call, [&](line::LineStore& store) {
    return admin::RemoveStation(store, call.line, call.words[0]);
  });
}

int RenameStation(const Call& call) {
  return OnTheLine(call, [&](line::LineStore& store) {
    return admin::RenameStation(store, call.line, call.words[0], call.words[1]);
  });
}

int CloseSchema(const Call& call) {
  return OnTheLine(call,
                   [&](line::LineStore& store) { return admin::CloseSchema(store, call.line); });
}

int KeepStateChanges(const Call& call) {
  return OnTheLine(call, [&](line::LineStore& store) {
    return admin::KeepStateChanges(store, call.line, call.words[0]);
  });
}

int Stations(const Call& call) {
  return OnTheLine(call,
                   [&](line::LineStore& store) { return admin::ListStations(store, call.line); });
}

// Does not go through OnTheLine, because here text in `said` means findings, and findings fail the
// command.
int Check(const Call& call) {
  std::string error;
  const std::unique_ptr<line::LineStore> store = OwnersConnection(call, error);
  if (!store) {
    return Failed("cannot reach the line's database: " + error);
  }
  admin::Done done = admin::CheckLine(*store, call.line);
  // A refusal means the check itself could not be carried out, so neither the all-clear nor the
  // heading for findings is printed.
  if (!done.refused.empty()) {
    return Said(done);
  }
  if (done.said.empty()) {
    std::printf(
        "The line is as it should be: every station's role may do what a station needs "
        "and no more, every reader reads, the line keeps its own time zone.\n");
  } else {
    std::printf("The line lacks or allows beyond need:\n%s", done.said.c_str());
  }
  if (!done.noted.empty()) {
    std::printf("Noted:\n%s", done.noted.c_str());
  }
  // Notes alone do not fail the check: with `said` empty and `noted` filled, the notes are printed
  // and the status is kDone.
  return done.said.empty() ? kDone : kFailed;
}

// Works in two places: without --line on this station's own record, where --station may override
// the name, and with --line on the line's database, where the word names the station. Both names
// at once would be ambiguous, so that is turned down before connecting.
int LetIn(const Call& call) {
  if (!call.line.empty() && !call.station.empty()) {
    std::cerr << "qrmx770_record: let-in with --line names the station as its word, not with "
                 "--station\n";
    return kWrongCall;
  }
  if (call.line.empty()) {
    return Settle(call, record::StationStore::Settling::kLetIn);
  }
  // The last argument picks the order: true lets the units in, false, as in Dismiss, dismisses
  // them.
  return OnTheLine(call, [&](line::LineStore& store) {
    return admin::OrderOnSetAside(store, call.line, call.words[0], true);
  });
}

// Takes the same two ways as LetIn: the station's own record without --line, otherwise an order
// left at the line's database.
int Dismiss(const Call& call) {
  if (call.line.empty()) {
    return Settle(call, record::StationStore::Settling::kDismiss);
  }
  return OnTheLine(call, [&](line::LineStore& store) {
    return admin::OrderOnSetAside(store, call.line, call.words[0], false);
  });
}

}  // namespace companion
