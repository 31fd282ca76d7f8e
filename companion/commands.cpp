// qrmx770_record's commands: one row each, the options they may take, and the usage made from
// both. The reports only read: the station's database without creating, changing or locking any
// file beside it, or the line's database in read-only transactions. The line's owner's commands
// (init and those after it) change the line's tables and roles; let-in and dismiss at a station
// mark what became of units it set aside in its record.
#include "companion/commands.h"

#include "quoting/quoting.h"

#include <QCommandLineParser>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <iostream>
#include <string_view>

#include "admin/line_owner.h"
#include "alerts/attention.h"
#include "line/connection_string.h"

namespace companion {

namespace {

std::string StationWords(const Call& call) {
  for (const std::string& station : call.words) {
    if (const std::string problem = admin::StationNameProblem(station); !problem.empty()) {
      return problem + ": " + station;
    }
  }
  return call.role.empty() ? std::string() : admin::RoleNameProblem(call.role);
}

// add-station's: its station's name, and its role's, which is the station's unless told.
std::string AddedStationWords(const Call& call) {
  const std::string station = StationWords(call);
  return !station.empty() || !call.role.empty() ? station : admin::RoleNameProblem(call.words[0]);
}

std::string DaysWord(const Call& call) {
  bool number = false;
  const int days = QString::fromStdString(call.words[0]).toInt(&number);
  return number && days >= 1 && days <= admin::kMostStateChangeDays
             ? std::string()
             : "keep-state-changes " + call.words[0] + ": not a number of days from 1 to " +
                   std::to_string(admin::kMostStateChangeDays);
}

std::string RoleWord(const Call& call) {
  return admin::RoleNameProblem(call.words[0]);
}

constexpr unsigned kLogin = kFiles;  // --files with how the PC logs in

constexpr Command kCommands[] = {
    {"export", nullptr, kDays | kVerdict, 0, Reads::kEither, nullptr, "the units as CSV", Export},
    {"summary", nullptr, kDays | kBy | kFirstPassBelow, 0, Reads::kEither, nullptr,
     "per day (and station): units, PASS, FAIL, no verdict, not armed (no SN), retests, "
     "first-pass and final yield of the serial numbers tried for the first time, median and "
     "90th-percentile unit time, and the most frequent failure messages",
     Summary},
    {"find", "MAC|SN", 0, 0, Reads::kEither, nullptr,
     "every unit the MAC or SN went into, with its verdict", Find},
    {"duplicates", nullptr, 0, 0, Reads::kEither, nullptr,
     "MACs and SNs written into more than one unit that passed", Duplicates},
    {"transcript", "ID", 0, 0, Reads::kEither, nullptr,
     "the console output of one unit, as received", Transcript},
    {"refused", nullptr, 0, 0, Reads::kStation, "reads a station's record",
     "(a station's record) the units the line's database refused, each with the server's "
     "reason; they stay at the station",
     Refused},
    {"report", nullptr, kHtml | kDays, kHtml, Reads::kEither, nullptr,
     "one HTML page that opens offline: yields per day, a station by day map, the failure "
     "Pareto and the unit times, with their tables",
     Report},
    {"init", nullptr, kTimeZone, 0, Reads::kLine, "makes the line's tables",
     "(with --line, as the tables' owner) make the line's tables, or bring them up to this "
     "tool's version, and say what each role still lacks; ZONE: the line's time zone "
     "(Asia/Shanghai), else the server's where none is set",
     Init},
    {"set-time-zone", "ZONE", 0, 0, Reads::kLine, "sets the line's time zone",
     "(the owner) the time zone by which the live page and the reports tell the line's day",
     SetTimeZone},
    {"add-station", "STATION", kRole | kLogin, 0, Reads::kLine, "adds a station to the line",
     "(the owner, with CREATEROLE for a new role or a password) the station's login role (ROLE, "
     "else the station's name) with the rights to add its units and write its state as STATION "
     "and no others; with --files, the files its PC needs in DIR: its settings' [record] lines, "
     "and, to log in, a password of its own or a certificate that the line's authority (its "
     "certificate and key) signs; HOST: the line's server as the PC reaches it",
     AddStation, AddedStationWords},
    {"add-reader", "ROLE", kLogin, 0, Reads::kLine, "adds a reader to the line",
     "(the owner) an engineer's login role that reads the line and nothing more; --files as "
     "add-station's",
     AddReader, RoleWord},
    {"remove-station", "STATION", 0, 0, Reads::kLine, "removes a station from the line",
     "(the owner) the station's role logs in no more; its units stay on the line", RemoveStation,
     StationWords},
    {"rename-station", "OLD NEW", 0, 0, Reads::kLine, "renames a station of the line",
     "(the owner) its units under OLD stay so; its tool sends as NEW from then on", RenameStation,
     StationWords},
    {"keep-state-changes", "DAYS", 0, 0, Reads::kLine, "sets what the line keeps",
     "(the owner) how many days each station's changes of state are kept (14 unless told)",
     KeepStateChanges, DaysWord},
    {"close-schema", nullptr, 0, 0, Reads::kLine, "closes the line's schema",
     "(the owner) no role may create in the line's schema but its owner (as PostgreSQL 15 has "
     "it; an older server let every role)",
     CloseSchema},
    {"stations", nullptr, 0, 0, Reads::kLine, "lists the line's stations",
     "(the owner) each station with its role, rights, connections, when it was last heard and "
     "what it lacks; the roles that write but stand for no station; the readers",
     Stations},
    {"check", nullptr, 0, 0, Reads::kLine, "checks the line",
     "(the owner) what the line lacks or allows beyond need, each with the command that mends "
     "it: the roles' rights, the line's time zone, the server's pg_hba.conf as far as the owner "
     "may read it; exit status 1 when it found anything",
     Check},
    {"let-in", "STATION|ID|all", kStation, 0, Reads::kEither, nullptr,
     "the units a station set aside (refused lists them) go to the line again, under the "
     "station's name: with --line, every one of STATION's, the next time its tool reaches the "
     "line; at the station, the unit ID or all, under NAME (else the station= of the settings)",
     LetIn},
    {"dismiss", "STATION|ID|all", 0, 0, Reads::kEither, nullptr,
     "the units a station set aside stay in its record and go no more: as let-in", Dismiss},
    {"serve", nullptr,
     kListen | kAccessKeyFile | kName | kAlertWebhookFile | kStateDir | kFirstPassBelow, 0,
     Reads::kLine, "shows the line's database",
     "(with --line, as a reader) the line's live page over HTTP, on 127.0.0.1:8770 unless told "
     "otherwise (a numeric address, IPv6 in brackets, [::] for both; port 0: any free one), "
     "until Ctrl+C; beyond the loopback only with the access key in FILE (its owner's alone: "
     "openssl rand -hex 16 > FILE), which each browser gives once; NAME: a host name the page "
     "is reached by; each alert's news posted as JSON to the webhook whose address (http:// or "
     "https://, never printed) is in FILE, its owner's alone; the open alerts kept in DIR "
     "($STATE_DIRECTORY under systemd, else the user's own data folder) for the next serve; "
     "what it is not told comes from QRMX770_LINE, QRMX770_LISTEN, QRMX770_NAMES, "
     "QRMX770_ACCESS_KEY_FILE, QRMX770_ALERT_WEBHOOK_FILE and QRMX770_FIRST_PASS_BELOW, a "
     "file named there that is empty naming none (docs/line.md: running it unattended)",
     Serve, nullptr, true},
};

constexpr char kUsageStart[] =
    "usage: qrmx770_record [--database FILE | --line CONNINFO] COMMAND\n";
constexpr char kUsageRules[] =
    "Over the line's database, summary and serve name the stations that need the engineer, each\n"
    "reason by its rule:\n";
constexpr char kUsageEnd[] =
    "DAY is YYYY-MM-DD, the station's local date; the verdict may be in any letter case.\n"
    "--line reads the line's PostgreSQL database (a libpq connection string without a password:\n"
    "that goes in PostgreSQL's password file) over all its stations; --central is its former\n"
    "name. Without either, the database named in qrmx770_upgrade.ini beside this program is\n"
    "read, else the tool's default one.\n"
    "The line's owner sets the line up with init, add-station and add-reader, and keeps it with\n"
    "the commands after them; each says what it did and what is left to do (docs/line.md).\n"
    "Exit status: 0 done, 1 nothing found, the database failed or the owner's command could not\n"
    "be done (it says why), 2 a wrong call.\n";

// An option as it is written (--NAME VALUE), and how its values go into the call: empty, or
// what is wrong with them.
struct OptionRow {
  Option option;
  const char* name;
  const char* value;  // as the usage calls it; nullptr for an option without a value
  bool repeats;       // each value counts, not only the last
  std::string (*take)(const QStringList& values, Call& call);
  // Where a command that takes its options from the environment finds it when not given; for a
  // file, an empty one names none (a service's placeholder).
  const char* variable = nullptr;
  bool file = false;
};

// Where such a command finds --line.
constexpr char kLineVariable[] = "QRMX770_LINE";

std::string Text(const QString& text) {
  return text.toStdString();
}

std::string Day(const char* option, const QStringList& values, std::string& day) {
  const QString& text = values.last();
  if (text.size() != 10 || !QDate::fromString(text, "yyyy-MM-dd").isValid()) {
    return std::string("--") + option + " " + Text(text) + ": not a day as YYYY-MM-DD";
  }
  day = Text(text);
  return {};
}

// PASS, FAIL or none, from any letter case.
std::string Verdict(const QStringList& values, Call& call) {
  for (const char* verdict : {"PASS", "FAIL", "none"}) {
    if (values.last().compare(verdict, Qt::CaseInsensitive) == 0) {
      call.filter.verdict = verdict;
      return {};
    }
  }
  return "--verdict " + Text(values.last()) + ": not PASS, FAIL or none";
}

std::string HostNames(const QStringList& values, Call& call) {
  for (const QString& each : values) {
    if (!live::IsHostName(Text(each))) {
      return "--name " + Text(each) + ": not a host name (letters, digits, '-', '.')";
    }
    call.names.push_back(Text(each));
  }
  return {};
}

std::string FirstPassBelow(const QStringList& values, Call& call) {
  bool number = false;
  const double percent = values.last().toDouble(&number);
  if (!number || percent < 0 || percent > 100) {
    return "--first-pass-below " + Text(values.last()) + ": not a percentage from 0 to 100";
  }
  call.limits.first_pass_below = percent;
  return {};
}

std::string Listen(const QStringList& values, Call& call) {
  const auto address = live::ParseListenAddress(Text(values.last()));
  if (!address) {
    return "--listen " + Text(values.last()) +
           ": not a numeric address and port as ADDR:PORT or [IPv6]:PORT";
  }
  call.listen = *address;
  return {};
}

// The option's value as it is, into the call's `field`.
template <std::string Call::*field>
std::string Into(const QStringList& values, Call& call) {
  call.*field = Text(values.last());
  return {};
}

// In the order the usage shows them.
const OptionRow kOptions[] = {
    {kHtml, "html", "FILE", false, Into<&Call::html>},
    {kDays, "from", "DAY", false,
     [](const QStringList& values, Call& call) {
       return Day("from", values, call.filter.from_day);
     }},
    {kDays, "to", "DAY", false,
     [](const QStringList& values, Call& call) { return Day("to", values, call.filter.to_day); }},
    {kVerdict, "verdict", "PASS|FAIL|none", false, Verdict},
    {kBy, "by", "station", false,
     [](const QStringList& values, Call& call) {
       call.by_station = true;
       return values.last() == "station" ? std::string()
                                         : "--by " + Text(values.last()) + ": only station";
     }},
    {kListen, "listen", "ADDR:PORT", false, Listen, "QRMX770_LISTEN"},
    {kAccessKeyFile, "access-key-file", "FILE", false, Into<&Call::access_key_file>,
     "QRMX770_ACCESS_KEY_FILE", true},
    {kName, "name", "NAME", true, HostNames, "QRMX770_NAMES"},
    {kAlertWebhookFile, "alert-webhook-file", "FILE", false, Into<&Call::alert_webhook_file>,
     "QRMX770_ALERT_WEBHOOK_FILE", true},
    {kStateDir, "state-dir", "DIR", false, Into<&Call::state_dir>},
    {kFirstPassBelow, "first-pass-below", "PERCENT", false, FirstPassBelow,
     "QRMX770_FIRST_PASS_BELOW"},
    {kRole, "role", "ROLE", false, Into<&Call::role>},
    {kFiles, "files", "DIR", false, Into<&Call::files>},
    {kFiles, "password", nullptr, false,
     [](const QStringList&, Call& call) {
       call.password = true;
       return std::string();
     }},
    {kFiles, "ca-cert", "FILE", false, Into<&Call::authority>},
    {kFiles, "ca-key", "FILE", false, Into<&Call::authority_key>},
    {kFiles, "host", "HOST", false, Into<&Call::host>},
    {kTimeZone, "time-zone", "ZONE", false, Into<&Call::time_zone>},
    {kStation, "station", "NAME", false, Into<&Call::station>},
};

// An option's values from its variable: the words of its text (for one that repeats, each), or
// none where it is not set, is empty or names an empty file.
QStringList FromEnvironment(const OptionRow& row) {
  if (row.variable == nullptr) {
    return {};
  }
  const QString text = qEnvironmentVariable(row.variable).trimmed();
  if (text.isEmpty() || (row.file && QFileInfo(text).size() == 0)) {
    return {};
  }
  return row.repeats ? text.split(QRegularExpression("[\\s,]+"), Qt::SkipEmptyParts)
                     : QStringList{text};
}

// The options of one bit as a person names them: "--from or --to".
std::string Named(Option option) {
  std::string named;
  for (const OptionRow& row : kOptions) {
    if (row.option == option) {
      named += (named.empty() ? "--" : " or --") + std::string(row.name);
    }
  }
  return named;
}

// "--html FILE", or "[--from DAY]" when it may be left out.
std::string Synopsis(const OptionRow& row, bool needed) {
  const std::string written = std::string("--") + row.name +
                              (row.value != nullptr ? std::string(" ") + row.value : "") +
                              (row.repeats ? " ..." : "");
  return needed ? written : "[" + written + "]";
}

// The command's options: one it does not take, or needs and was not given, by its bit; then
// their values.
std::string OptionsProblem(const QCommandLineParser& parser, const Command& command, Call& call) {
  unsigned told = 0;
  for (const OptionRow& row : kOptions) {
    if ((told & row.option) != 0) {
      continue;
    }
    told |= row.option;
    const bool given = std::any_of(std::begin(kOptions), std::end(kOptions), [&](const auto& each) {
      return each.option == row.option && parser.isSet(each.name);
    });
    if (given && (command.options & row.option) == 0) {
      return std::string(command.name) + " takes no " + Named(row.option);
    }
    if (!given && (command.needs & row.option) != 0) {
      return std::string(command.name) + " needs " + Synopsis(row, true);
    }
  }
  for (const OptionRow& row : kOptions) {
    const QStringList values = parser.isSet(row.name)     ? parser.values(row.name)
                               : command.from_environment ? FromEnvironment(row)
                                                          : QStringList();
    if (parser.isSet(row.name) || !values.isEmpty()) {
      const std::string wrong = row.take(values, call);
      if (!wrong.empty()) {
        return wrong;
      }
    }
  }
  if ((call.password || !call.authority.empty() || !call.host.empty()) && call.files.empty()) {
    return "--password, --ca-cert, --ca-key and --host say how the PC logs in: they go with "
           "--files DIR, where its files are written";
  }
  if (!call.authority_key.empty() && call.authority.empty()) {
    return "--ca-key goes with --ca-cert, the certificate of the authority whose key it is";
  }
  if (!live::IsLoopback(call.listen) && call.access_key_file.empty()) {
    return "--listen " + call.listen.address + ":" + std::to_string(call.listen.port) +
           " reaches beyond this machine: it needs --access-key-file FILE (docs/line.md)";
  }
  return {};
}

// Which database the call reads, and whether its command may read it.
std::string DatabaseProblem(const QCommandLineParser& parser, const Command& command, Call& call) {
  if (parser.isSet("database") && parser.isSet("line")) {
    return "--database and --line cannot go together";
  }
  call.database = Text(parser.value("database"));
  call.line = Text(parser.value("line"));
  if (call.line.empty() && command.from_environment) {
    call.line = Text(qEnvironmentVariable(kLineVariable).trimmed());
  }
  const std::string name = command.name;
  if (command.reads == Reads::kLine && call.line.empty()) {
    return name + " " + command.does + ": it needs --line";
  }
  if (command.reads == Reads::kStation && !call.line.empty()) {
    return name + " " + command.does + ", not the line's database";
  }
  if (!call.line.empty()) {
    const std::string problem = line::ConnectionStringProblem(call.line);
    if (!problem.empty()) {
      return "--line: " + problem;
    }
  }
  return {};
}

// Hand-written, as Qt's own help lays out options, not commands: lays `pieces` out at the end of
// `text`, a space between two, in lines of at most kUsageWidth characters; a piece that does not
// fit starts a line of its own after `indent` spaces.
constexpr std::size_t kUsageWidth = 88;

// How many characters the last line of `text` holds.
std::size_t LastLineLength(const std::string& text) {
  const std::size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text.size() : text.size() - newline - 1;
}

void NewLine(std::string& text, std::size_t indent) {
  text += '\n';
  text.append(indent, ' ');
}

void LayOut(std::string& text, const std::vector<std::string>& pieces, std::size_t indent) {
  bool fresh = true;  // the last line holds no piece yet
  for (const std::string& piece : pieces) {
    if (fresh) {
      fresh = false;
    } else if (LastLineLength(text) + 1 + piece.size() > kUsageWidth) {
      NewLine(text, indent);
    } else {
      text += ' ';
    }
    text += piece;
  }
}

// The command's name, its word and its options, as the usage shows them.
std::vector<std::string> SynopsisOf(const Command& command) {
  std::vector<std::string> pieces{command.name};
  if (command.words != nullptr) {
    pieces.push_back(command.words);
  }
  for (const OptionRow& row : kOptions) {
    if ((command.options & row.option) != 0) {
      pieces.push_back(Synopsis(row, (command.needs & row.option) != 0));
    }
  }
  return pieces;
}

std::vector<std::string> WordsOf(std::string_view text) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t space = std::min(text.find(' ', at), text.size());
    words.emplace_back(text.substr(at, space - at));
    at = space + 1;
  }
  return words;
}

}  // namespace

std::span<const Command> Commands() {
  return kCommands;
}

std::string Usage() {
  // The help of each command starts in this column, beside its synopsis when that leaves room.
  constexpr std::size_t kHelpColumn = 22;
  std::string usage = kUsageStart;
  for (const Command& command : kCommands) {
    std::string entry = "  ";
    LayOut(entry, SynopsisOf(command), 8);
    const std::size_t line = LastLineLength(entry);
    if (line < kHelpColumn) {
      entry.append(kHelpColumn - line, ' ');
    } else {
      NewLine(entry, kHelpColumn);
    }
    LayOut(entry, WordsOf(command.help), kHelpColumn);
    usage += entry + "\n";
  }
  usage += kUsageRules;
  const alerts::AttentionLimits limits;
  for (const alerts::Rule& rule : alerts::Rules()) {
    std::string entry = "  " + std::string(rule.name) + ": ";
    LayOut(entry, WordsOf(rule.when(limits)), 4);
    usage += entry + "\n";
  }
  return usage + kUsageEnd;
}

std::string Parse(const QStringList& arguments, const Command*& command, Call& call) {
  QCommandLineParser parser;
  // --central is the former name of --line: scripts that still say so keep working.
  parser.addOptions({QCommandLineOption("database", "", "FILE"),
                     QCommandLineOption({"line", "central"}, "", "CONNINFO")});
  for (const OptionRow& row : kOptions) {
    parser.addOption(row.value != nullptr ? QCommandLineOption(row.name, "", row.value)
                                          : QCommandLineOption(row.name));
  }
  if (!parser.parse(arguments)) {
    return Text(parser.errorText());
  }
  const QStringList words = parser.positionalArguments();
  if (words.isEmpty()) {
    return "no command";
  }
  const std::string name = Text(words.front());
  const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const Command& each) { return name == each.name; });
  if (found == std::end(kCommands)) {
    return "unknown command '" + name + "'";
  }
  command = found;
  for (const QString& word : words.mid(1)) {
    call.words.push_back(Text(word));
  }
  const std::vector<std::string> takes =
      command->words != nullptr ? WordsOf(command->words) : std::vector<std::string>();
  if (call.words.size() != takes.size()) {
    return name + " takes " + std::to_string(takes.size()) + " word" +
           (takes.size() == 1 ? "" : "s") + " after it";
  }
  std::string wrong = OptionsProblem(parser, *command, call);
  if (wrong.empty() && command->words_problem != nullptr) {
    wrong = command->words_problem(call);
  }
  return wrong.empty() ? DatabaseProblem(parser, *command, call) : wrong;
}

int Failed(const std::string& error) {
  // The server's and the record's words in it are theirs: shown so that none acts on a terminal.
  std::cerr << "qrmx770_record: " << quoting::Visible(error) << "\n";
  return kFailed;
}

std::string ProgramFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

}  // namespace companion
