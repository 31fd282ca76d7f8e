/*
 * Turns the error text met on the line's database, and a role's refusals, into notices, reasons
 * and commands for the owner. Brief looks a message up in one ordered table and gives a short
 * cause; the notices show that cause, while WhatToDo, RefusedForItsRole, RefusedForGood,
 * RefusalText and OwnerMends compare it word for word to pick advice or a class. A phrase changed
 * in the table must therefore change in those comparisons too. Nothing here keeps state between
 * calls.
 */
#include "line/line_trouble.h"

#include <array>
#include <string_view>

#include "line/line_schema.h"
#include "quoting/quoting.h"

namespace line {

using record::FirstLine;
using record::Trouble;

namespace {

// What libpq or the server says when forwarding fails, by a part of its message, in the few
// words the notice panel has room for.
struct Cause {
  std::string_view says;
  const char* brief;
};
// The first entry found in the message wins, so a narrow text must stand before a broader one that
// it contains: "certificate verify failed" before "certificate", "permission denied for function"
// before "permission denied", "stands for no station" before the general "stands for". The array's
// size must equal the number of entries: a spare one would have an empty `says`, which is found in
// every message, and a null `brief`.
constexpr std::array<Cause, 22> kCauses = {{
    {"stands for no station", "role stands for no station"},
    {"row-level security", "not this station's role"},
    {"may not write the state", "not this station's role"},
    {"\" stands for ", "not this station's role"},
    {"certificate verify failed", "certificate not trusted"},
    {"does not match host name", "certificate of another host"},
    {"root certificate file", "no root certificate"},
    {"certificate", "certificate refused"},
    {"no answer from the server in time", "no answer"},
    {"timeout expired", "no answer"},
    {"could not translate host name", "unknown host"},
    {"Connection refused", "connection refused"},
    {"No route to host", "server unreachable"},
    {"Network is unreachable", "server unreachable"},
    {"authentication failed", "login refused"},
    {"no password supplied", "login refused"},
    {"no pg_hba.conf entry", "login refused"},
    {"permission denied for function", "no right to send state"},
    {"permission denied", "no right to add units"},
    {"relation \"units\" does not exist", "no table of units"},
    {"server closed the connection", "connection lost"},
    {"SSL", "TLS failed"},
}};

// `otherwise` when the cause is none of those.
std::string Brief(const std::string& error, const char* otherwise) {
  for (const Cause& cause : kCauses) {
    if (error.find(cause.says) != std::string::npos) {
      return cause.brief;
    }
  }
  // The database's name stands between the two parts, as in: database "line7" does not exist. No
  // single text of the table could match that, so both parts are looked for.
  if (error.find("database \"") != std::string::npos &&
      error.find("does not exist") != std::string::npos) {
    return "no such database";
  }
  // Reached only after the table, so a role that exists but stands for no station has already got
  // its own cause.
  if (error.find("role \"") != std::string::npos &&
      error.find("does not exist") != std::string::npos) {
    return "no such user";
  }
  // Callers that only classify pass "" here, which equals none of the causes they compare with;
  // the notices pass words fit to show.
  return otherwise;
}

std::string Units(int count) {
  return std::to_string(count) + (count == 1 ? " unit" : " units");
}

// What the owner or the engineer can do about the cause, for the tool tip.
std::string WhatToDo(const std::string& error) {
  // Each advice begins with a line break because the callers append it straight to the error; an
  // error with no advice adds nothing.
  if (error.find("relation \"units\" does not exist") != std::string::npos) {
    return "\nThe line's tables are made once by their owner: qrmx770_record --line CONNINFO "
           "init.";
  }
  if (error.find("permission denied for function") != std::string::npos) {
    return "\nThe line's owner gives it that right with qrmx770_record --line CONNINFO "
           "add-station STATION --role ROLE (check lists what each station's role lacks).";
  }
  // Both causes have one remedy, the owner giving the role a station, so they share the advice.
  const std::string brief = Brief(error, "");
  if (brief == "not this station's role" || brief == "role stands for no station") {
    return "\nThe line's database takes units and state only as the station the owner gave "
           "this role, with qrmx770_record --line CONNINFO add-station STATION --role ROLE "
           "(docs/line.md).";
  }
  return {};
}

}  // namespace

std::string ServerReason(const std::string& error) {
  std::string reason = FirstLine(error);
  if (reason.starts_with("ERROR:")) {
    // 6 is the length of "ERROR:". With "ERROR:  bad value" the first character that is no space
    // is at 8, so 8 characters go and "bad value" is left; with only spaces after the colon the
    // whole text goes.
    reason.erase(0, reason.find_first_not_of(' ', 6));
  }
  return reason;
}

// StateSender asks this after a failed send: when true it reads the renames again and keeps the
// connection, otherwise it drops the connection. A denied function counts, while a plain
// "permission denied" gives "no right to add units" and does not.
bool RefusedForItsRole(const std::string& error) {
  const std::string brief = Brief(error, "");
  return brief == "role stands for no station" || brief == "not this station's role" ||
         brief == "no right to send state";
}

// Causes that may pass, such as "no answer" or "connection refused", give false, and so does an
// error that Brief does not know.
bool RefusedForGood(const std::string& error) {
  const std::string brief = Brief(error, "");
  for (const char* for_good :
       {"login refused", "no such database", "no such user", "certificate not trusted",
        "certificate of another host", "no root certificate", "certificate refused"}) {
    if (brief == for_good) {
      return true;
    }
  }
  return false;
}

namespace {

// A word of the owner's command as a POSIX shell takes it back, and as a terminal may show it.
std::string CommandWord(const std::string& word) {
  return quoting::ShownShellWord(word);
}

// The owner's command, on the line the reader of it knows (CONNINFO).
std::string OwnersCommand(const std::string& what) {
  return "qrmx770_record --line CONNINFO " + what;
}

// The station's name as the owner's commands would name it: a name they cannot make stands as
// STATION, for the owner to fill in.
std::string StationWord(const std::string& station) {
  // A slash parts a unit's station from its port, so "st2/1" becomes STATION while "st2" stays as
  // it is. RefusalText compares the result with STATION to learn whether the name can be used in a
  // command.
  return quoting::IsPlainName(station) && station.find('/') == std::string::npos
             ? CommandWord(station)
             : "STATION";
}

}  // namespace

std::string RoleSubject(const std::string& role) {
  return "role " + role;
}

std::string ShownSubject(const std::string& subject) {
  // Only the name after the five characters of "role " goes through ShownName, so the prefix that
  // marks a role stays readable.
  return subject.starts_with("role ") ? "role " + quoting::ShownName(subject.substr(5))
                                      : quoting::ShownName(subject);
}

std::string RefusalSubject(const RoleRefusal& refusal) {
  // With "st1, st3" this gives "st1". With a single station find returns npos and substr takes the
  // whole text; an empty list gives "".
  const std::string first = refusal.stands_for.substr(0, refusal.stands_for.find(", "));
  // The names stay raw here, as keys to group by; ShownSubject makes them fit to read.
  return first.empty() ? RoleSubject(refusal.role) : first;
}

std::string RefusalText(const RoleRefusal& refusal) {
  // Names in the prose go through ShownName, those inside commands through CommandWord or
  // StationWord, since one is for reading and the other for pasting into a shell.
  const std::string role = "role " + quoting::ShownName(refusal.role);
  const std::string asked = quoting::ShownName(refusal.asked);
  const std::string own = refusal.stands_for.substr(0, refusal.stands_for.find(", "));
  const std::string taken = refusal.asked_taken ? ", another station's" : "";
  // Tested first, because a missing right is mended by the same add-station whichever station was
  // asked for.
  if (refusal.cause == "no right to send state") {
    return role + " may not write a station's state: its owner runs " +
           OwnersCommand("add-station " +
                         (own.empty() ? std::string("STATION") : StationWord(own)) + " --role " +
                         CommandWord(refusal.role));
  }
  // A role without a station has no name of its own to go back to. If the station asked for is
  // another role's, the text offers that station's files or a new station; if it is free, it
  // offers that very station to the role.
  if (own.empty()) {
    if (refusal.asked_taken) {
      return role + " stands for no station and tried to write as " + asked + taken +
             ": give that PC the files of " + asked + " (" +
             OwnersCommand("add-station " + StationWord(refusal.asked) + " --files DIR") +
             "), or the role a station of its own (" +
             OwnersCommand("add-station STATION --role " + CommandWord(refusal.role)) + ")";
    }
    return role + " stands for no station (it tried to write as " + asked + "): its owner runs " +
           OwnersCommand("add-station " + StationWord(refusal.asked) + " --role " +
                         CommandWord(refusal.role));
  }
  std::string text = role + " tried to write as " + asked + taken +
                     ": the settings of its PC name that station, and the line takes this role "
                     "only as " +
                     quoting::ShownName(own) + "; set station=" + quoting::ShownName(own) +
                     " in its qrmx770_upgrade.ini";
  // A rename is offered only towards a name that no other role holds and that a command can carry.
  // Role st1 asking as a free st2 gets "rename-station st1 st2" added to the advice on its
  // settings.
  if (!refusal.asked_taken && StationWord(refusal.asked) != "STATION") {
    text += ", or, if the station is named so now, its owner runs " +
            OwnersCommand("rename-station " + StationWord(own) + " " + StationWord(refusal.asked));
  }
  return text;
}

std::string OwnerMends(const std::string& brief, const std::string& role,
                       const std::string& station) {
  // Wider than RefusedForItsRole: the missing right to add units is the owner's to mend as well.
  const bool owners = brief == "no right to add units" || brief == "no right to send state" ||
                      brief == "role stands for no station" || brief == "not this station's role";
  if (!owners) {
    return {};
  }
  // An empty station or role leaves its placeholder in the command for the owner to fill in.
  return "qrmx770_record --line CONNINFO add-station " +
         CommandWord(station.empty() ? "STATION" : station) + " --role " +
         CommandWord(role.empty() ? "ROLE" : role) + "\n";
}

Trouble ForwardingTrouble(const std::string& what, const std::string& error) {
  // Here `what` decides the short cause, not the error: a failure of the station's own record must
  // not be shown as a cause on the line.
  const bool station = what.find("station's record") != std::string::npos;
  return {"line: " + (station ? std::string("station's record unreadable")
                              : Brief(error, "units not sent")),
          what + ": " + error + WhatToDo(error)};
}

Trouble LineVersionTrouble(int version, int needed) {
  if (version == 0) {
    // The made-up server message leads Brief to "no table of units" and WhatToDo to the init
    // advice, so missing tables read the same however they were noticed.
    return ForwardingTrouble("the line's database has no tables",
                             "relation \"units\" does not exist");
  }
  return {"line: database needs init",
          "The line's database is of version " + std::to_string(version) + ", this station's " +
              std::to_string(needed) +
              ": its owner brings it up to date with qrmx770_record --line CONNINFO init. "
              "Meanwhile the units wait at the station."};
}

Trouble LineRefusalTrouble(int refused) {
  if (refused == 0) {
    return {};
  }
  return {"line: " + Units(refused) + " refused",
          "The line's database refused " + Units(refused) +
              " for what they hold; they stay in the station's record, and the rest went on. "
              "qrmx770_record refused lists them with the server's reasons."};
}

Trouble ClockAheadTrouble(int refused) {
  return {"line: station clock ahead",
          "The line's database refused a unit that ended more than " +
              std::to_string(kClockAheadSeconds) +
              " s after it arrived: this PC's clock is ahead of the line's. Set it right (Windows: "
              "Settings, Time, Sync now); the " +
              Units(refused) +
              " refused stay in the station's record (qrmx770_record refused lists them)."};
}

// StateSender reports this result after each state the line takes, so equal names, with nothing
// renamed, must give an empty trouble.
Trouble RenamedTrouble(const std::string& from, const std::string& to) {
  if (from == to) {
    return {};
  }
  return {"line: now named " + to,
          "The line's owner renamed this station from " + from + " to " + to +
              ": its units and its state go to the line under the new name. Set station=" + to +
              " in qrmx770_upgrade.ini, so that the station's own record names it so too."};
}

Trouble NoStationTrouble(const std::string& role) {
  // The same words as Brief's cause, so that without "line: " OwnerMends recognises them.
  return {"line: role stands for no station",
          "role \"" + role +
              "\" stands for no station: the line's database takes units and state only as the "
              "station its owner gives a role, with qrmx770_record --line CONNINFO add-station "
              "STATION --role " +
              CommandWord(role) + " (docs/line.md). Meanwhile the units wait at the station."};
}

// For a unit of st2 sent by role st1 this reads: recorded as "st2", a station role "st1" does not
// stand for (it stands for st1).
std::string NotItsStationReason(const std::string& unit_station, const std::string& role,
                                const std::string& stations) {
  return "recorded as \"" + unit_station + "\", a station role \"" + role +
         "\" does not stand for (it stands for " + stations + ")";
}

Trouble StateNotSentTrouble(const std::string& error) {
  return {"line: " + Brief(error, "state not sent"),
          "The line's database did not take this station's state: " + error + WhatToDo(error) +
              "\nThe units go on their own; the state goes again within seconds."};
}

// StateSender counts such a state as sent, so it is not tried again as a failure would be. The
// short cause is fixed, since the fault lies in the content and not in a cause of the table.
Trouble StateRefusalTrouble(const std::string& error) {
  return {
      "line: station's state refused",
      "The line's database refused this station's state for what it holds: " + ServerReason(error) +
          "\nThe units go on; the state goes again with the next change."};
}

}  // namespace line
