// qrmx770_record: the production record's companion on the command line. It only reads (but
// for `init`, which makes the line's tables and brings them up to date): the station's database
// without creating, changing or locking any file beside it, or the line's database in read-only
// transactions.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "companion/alert_webhook.h"
#include "companion/line_init.h"
#include "companion/line_reports.h"
#include "companion/line_server.h"
#include "companion/report.h"
#include "companion/report_page.h"
#include "companion/station_reports.h"
#include "companion/unit_source.h"
#include "line/connection_string.h"
#include "line/line_schema.h"
#include "line/line_settings.h"
#include "line/line_store.h"
#include "record/record_settings.h"
#include "record/station_store.h"
#include "record/trouble.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr char kUsage[] =
    "usage: qrmx770_record [--database FILE | --line CONNINFO] COMMAND\n"
    "  export [--from DAY] [--to DAY] [--verdict PASS|FAIL|none]\n"
    "                      the units as CSV\n"
    "  summary [--from DAY] [--to DAY] [--by station] [--first-pass-below PERCENT]\n"
    "                      per day (and station): units, PASS, FAIL, no verdict, not armed\n"
    "                      (no SN), retests, first-pass and final yield of the serial numbers\n"
    "                      tried for the first time, median and 90th-percentile unit time,\n"
    "                      and the most frequent failure messages\n"
    "  find MAC|SN         every unit the MAC or SN went into, with its verdict\n"
    "  duplicates          MACs and SNs written into more than one unit that passed\n"
    "  transcript ID       the console output of one unit, as received\n"
    "  refused             (a station's record) the units the line's database refused, each\n"
    "                      with the server's reason; they stay at the station\n"
    "  report --html FILE [--from DAY] [--to DAY]\n"
    "                      one HTML page that opens offline: yields per day, a station by day\n"
    "                      map, the failure Pareto and the unit times, with their tables\n"
    "  init                (with --line, as the tables' owner) make the line's tables, or\n"
    "                      bring them up to this tool's version\n"
    "  serve [--listen ADDR:PORT] [--access-key-file FILE] [--name NAME ...]\n"
    "        [--alert-webhook-file FILE]\n"
    "                      (with --line, as a reader) the line's live page over HTTP, on\n"
    "                      127.0.0.1:8770 unless told otherwise (a numeric address, IPv6 in\n"
    "                      brackets, [::] for both; port 0: any free one), until Ctrl+C;\n"
    "                      beyond the loopback only with the access key in FILE (its owner's\n"
    "                      alone: openssl rand -hex 16 > FILE), which each browser gives once;\n"
    "                      NAME: a host name the page is reached by; each alert's start\n"
    "                      and end posted as JSON to the webhook whose address (http:// or\n"
    "                      https://, never printed) is in FILE, its owner's alone\n"
    "Over the line's database, summary and serve name the stations that need the engineer\n"
    "(silent or gone, line lost, a unit running long, 3 failures in a row, units unsent for\n"
    "10 minutes or refused, a record or settings trouble, or a first-pass yield of the last hour\n"
    "below PERCENT, 80 unless told otherwise).\n"
    "DAY is YYYY-MM-DD, the station's local date; the verdict may be in any letter case.\n"
    "--line reads the line's PostgreSQL database (a libpq connection string without a password:\n"
    "that goes in PostgreSQL's password file) over all its stations; --central is its former\n"
    "name. Without either, the database named in qrmx770_upgrade.ini beside this program is\n"
    "read, else the tool's default one.\n"
    "Exit status: 0 done, 1 nothing found or the database failed, 2 a wrong call.\n";

// The companion reads for a person at a terminal: a long answer may take a while, a server that
// says nothing may not. Making the line's tables may take longer on a line's years of units.
constexpr std::chrono::minutes kReportSilence{2};
constexpr std::chrono::minutes kInitSilence{30};

struct Command;
using Reading = int (*)(const Command& command, companion::UnitSource& source);
int Export(const Command& command, companion::UnitSource& source);
int Summary(const Command& command, companion::UnitSource& source);
int Find(const Command& command, companion::UnitSource& source);
int Duplicates(const Command& command, companion::UnitSource& source);
int Transcript(const Command& command, companion::UnitSource& source);
int Report(const Command& command, companion::UnitSource& source);
int Refused(const Command& command, companion::UnitSource& source);

// Which options each command takes, how many words follow it, and what reads it (none: init).
struct CommandShape {
  const char* name;
  std::size_t words;
  bool days;
  bool verdict;
  bool by;
  bool html;
  Reading reading;
  bool listen = false;
};
constexpr CommandShape kCommands[] = {
    {"export", 0, true, true, false, false, Export},
    {"summary", 0, true, false, true, false, Summary},
    {"find", 1, false, false, false, false, Find},
    {"duplicates", 0, false, false, false, false, Duplicates},
    {"transcript", 1, false, false, false, false, Transcript},
    {"report", 0, true, false, false, true, Report},
    {"refused", 0, false, false, false, false, Refused},
    {"init", 0, false, false, false, false, nullptr},
    {"serve", 0, false, false, false, false, nullptr, true},
};

struct Command {
  std::string database;
  std::string line;  // the line's database
  std::string name;
  Reading reading = nullptr;
  std::vector<std::string> words;  // what follows the command's name
  companion::UnitFilter filter;
  bool by_station = false;
  std::string html;  // where the report goes
  companion::ListenAddress listen{"127.0.0.1", 8770};  // where the live page is served
  std::string access_key_file;
  std::string alert_webhook_file;
  std::vector<std::string> names;  // that the live page is reached by
  companion::AttentionLimits limits;
};

bool IsDay(const QString& text) {
  return text.size() == 10 && QDate::fromString(text, "yyyy-MM-dd").isValid();
}

// PASS, FAIL or none, from any letter case; empty for anything else.
std::string Verdict(const QString& text) {
  for (const char* verdict : {"PASS", "FAIL", "none"}) {
    if (text.compare(verdict, Qt::CaseInsensitive) == 0) {
      return verdict;
    }
  }
  return {};
}

// Reads the command line; empty, or what is wrong with it.
std::string Parse(const QStringList& arguments, Command& command) {
  QCommandLineParser parser;
  const QCommandLineOption database("database", "", "FILE");
  // --central is the former name of --line: scripts that still say so keep working.
  const QCommandLineOption line_database({"line", "central"}, "", "CONNINFO");
  const QCommandLineOption from("from", "", "DAY");
  const QCommandLineOption to("to", "", "DAY");
  const QCommandLineOption verdict("verdict", "", "VERDICT");
  const QCommandLineOption by("by", "", "WHAT");
  const QCommandLineOption html("html", "", "FILE");
  const QCommandLineOption listen("listen", "", "ADDR:PORT");
  const QCommandLineOption access_key_file("access-key-file", "", "FILE");
  const QCommandLineOption name("name", "", "NAME");
  const QCommandLineOption alert_webhook_file("alert-webhook-file", "", "FILE");
  const QCommandLineOption first_pass_below("first-pass-below", "", "PERCENT");
  parser.addOptions({database, line_database, from, to, verdict, by, html, listen, access_key_file,
                     name, alert_webhook_file, first_pass_below});
  if (!parser.parse(arguments)) {
    return parser.errorText().toStdString();
  }
  const QStringList words = parser.positionalArguments();
  if (words.isEmpty()) {
    return "no command";
  }
  command.name = words.front().toStdString();
  for (const QString& word : words.mid(1)) {
    command.words.push_back(word.toStdString());
  }
  const CommandShape* shape =
      std::find_if(std::begin(kCommands), std::end(kCommands),
                   [&](const CommandShape& each) { return command.name == each.name; });
  if (shape == std::end(kCommands)) {
    return "unknown command '" + command.name + "'";
  }
  command.reading = shape->reading;
  if (command.words.size() != shape->words) {
    return command.name + " takes " + std::to_string(shape->words) + " word" +
           (shape->words == 1 ? "" : "s") + " after it";
  }
  if ((parser.isSet(from) || parser.isSet(to)) && !shape->days) {
    return command.name + " takes no --from or --to";
  }
  if (parser.isSet(verdict) && !shape->verdict) {
    return command.name + " takes no --verdict";
  }
  if (parser.isSet(by) && !shape->by) {
    return command.name + " takes no --by";
  }
  if (parser.isSet(by) && parser.value(by) != "station") {
    return "--by " + parser.value(by).toStdString() + ": only station";
  }
  command.by_station = parser.isSet(by);
  if (parser.isSet(html) != shape->html) {
    return command.name + (shape->html ? " needs --html FILE" : " takes no --html");
  }
  command.html = parser.value(html).toStdString();
  for (const QCommandLineOption* served : {&listen, &access_key_file, &name, &alert_webhook_file}) {
    if (parser.isSet(*served) && !shape->listen) {
      return command.name + " takes no --" + served->names().front().toStdString();
    }
  }
  for (const QString& each : parser.values(name)) {
    if (!companion::IsHostName(each.toStdString())) {
      return "--name " + each.toStdString() + ": not a host name (letters, digits, '-', '.')";
    }
    command.names.push_back(each.toStdString());
  }
  command.access_key_file = parser.value(access_key_file).toStdString();
  command.alert_webhook_file = parser.value(alert_webhook_file).toStdString();
  if (parser.isSet(first_pass_below)) {
    if (command.name != "serve" && command.name != "summary") {
      return command.name + " takes no --first-pass-below";
    }
    bool number = false;
    const double percent = parser.value(first_pass_below).toDouble(&number);
    if (!number || percent < 0 || percent > 100) {
      return "--first-pass-below " + parser.value(first_pass_below).toStdString() +
             ": not a percentage from 0 to 100";
    }
    command.limits.first_pass_below = percent;
  }
  if (parser.isSet(listen)) {
    const auto address = companion::ParseListenAddress(parser.value(listen).toStdString());
    if (!address) {
      return "--listen " + parser.value(listen).toStdString() +
             ": not a numeric address and port as ADDR:PORT or [IPv6]:PORT";
    }
    command.listen = *address;
  }
  if (!companion::IsLoopback(command.listen) && command.access_key_file.empty()) {
    return "--listen " + parser.value(listen).toStdString() +
           " reaches beyond this machine: it needs --access-key-file FILE (docs/line.md)";
  }
  for (const QCommandLineOption* day : {&from, &to}) {
    if (parser.isSet(*day) && !IsDay(parser.value(*day))) {
      return "--" + day->names().front().toStdString() + " " + parser.value(*day).toStdString() +
             ": not a day as YYYY-MM-DD";
    }
  }
  command.filter.from_day = parser.value(from).toStdString();
  command.filter.to_day = parser.value(to).toStdString();
  if (parser.isSet(verdict)) {
    command.filter.verdict = Verdict(parser.value(verdict));
    if (command.filter.verdict.empty()) {
      return "--verdict " + parser.value(verdict).toStdString() + ": not PASS, FAIL or none";
    }
  }
  if (parser.isSet(database) && parser.isSet(line_database)) {
    return "--database and --line cannot go together";
  }
  command.database = parser.value(database).toStdString();
  command.line = parser.value(line_database).toStdString();
  if (command.name == "init" && command.line.empty()) {
    return "init makes the line's tables: it needs --line";
  }
  if (command.name == "serve" && command.line.empty()) {
    return "serve shows the line's database: it needs --line";
  }
  if (command.name == "refused" && !command.line.empty()) {
    return "refused reads a station's record, not the line's database";
  }
  if (!command.line.empty()) {
    const std::string problem = line::ConnectionStringProblem(command.line);
    if (!problem.empty()) {
      return "--line: " + problem;
    }
  }
  return {};
}

void PrintSummary(const std::vector<companion::DaySummary>& days, bool by_station) {
  std::printf("%-10s  %s%5s  %5s  %5s  %10s  %9s  %7s  %10s  %11s  %11s  %8s  %s\n", "day",
              by_station ? "station               " : "", "units", "PASS", "FAIL", "no verdict",
              "not armed", "retests", "first pass", "final yield", "median time", "p90 time",
              "top failure messages");
  for (const companion::DaySummary& day : days) {
    std::string top;
    for (const auto& [message, count] : day.top_failures) {
      top += (top.empty() ? "" : "; ") + message + " (" + std::to_string(count) + ")";
    }
    char station[64] = "";
    if (by_station) {
      std::snprintf(station, sizeof station, "%-20s  ", day.station.c_str());
    }
    std::printf("%-10s  %s%5d  %5d  %5d  %10d  %9d  %7d  %10s  %11s  %11s  %8s  %s\n",
                day.day.c_str(), station, day.units, day.passed, day.failed, day.without_verdict,
                day.not_armed, day.retests(), companion::PercentText(day.first_pass_yield()).c_str(),
                companion::PercentText(day.final_yield()).c_str(),
                companion::ClockText(day.median_seconds).c_str(),
                companion::ClockText(day.p90_seconds).c_str(), top.c_str());
  }
}

void PrintUnits(const std::vector<record::UnitRecord>& units) {
  for (const record::UnitRecord& unit : units) {
    std::printf("%s  %s  %s  %s  %-4s  %s  %s\n", unit.started_local.c_str(), unit.station.c_str(),
                unit.mac.c_str(), unit.sn.c_str(), unit.verdict.c_str(), unit.ended_by.c_str(),
                unit.id.c_str());
  }
}

void PrintDuplicates(const std::vector<companion::Duplicate>& duplicates) {
  for (const companion::Duplicate& duplicate : duplicates) {
    std::string ids;
    for (const std::string& id : duplicate.unit_ids) {
      ids += (ids.empty() ? "" : ", ") + id;
    }
    std::printf("%s %s passed in %zu units: %s\n", duplicate.field.c_str(),
                duplicate.value.c_str(), duplicate.unit_ids.size(), ids.c_str());
  }
}

// A MAC as the record keeps it (capitals, colons) from one typed in any letter case, with
// colons, dashes or none; nothing when the text is no MAC (then it is an SN).
std::optional<std::string> Mac(const std::string& text) {
  static const QRegularExpression mac(
      "^([0-9A-Fa-f]{2})[:-]?([0-9A-Fa-f]{2})[:-]?([0-9A-Fa-f]{2})[:-]?([0-9A-Fa-f]{2})[:-]?"
      "([0-9A-Fa-f]{2})[:-]?([0-9A-Fa-f]{2})$");
  const QRegularExpressionMatch match = mac.match(QString::fromStdString(text));
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  QStringList pairs;
  for (int pair = 1; pair <= 6; ++pair) {
    pairs << match.captured(pair).toUpper();
  }
  return pairs.join(':').toStdString();
}

// A command's exit status: 0 done, 1 nothing found or the database failed; or, before anything
// was printed, that what it read did not agree with itself and must be read again.
constexpr int kReadAgain = -1;

int Failed(const std::string& error) {
  std::cerr << "qrmx770_record: " << error << "\n";
  return 1;
}

int Export(const Command& command, companion::UnitSource& source) {
  std::string error;
  std::fputs(companion::CsvHeader().c_str(), stdout);
  const bool read = source.EachUnit(
      command.filter,
      [](const record::UnitRecord& unit) {
        if (!std::ferror(stdout)) {  // a full disk or a closed pipe: the rest would go nowhere
          const std::string line = companion::CsvLine(unit);
          std::fwrite(line.data(), 1, line.size(), stdout);
        }
      },
      error);
  if (!read) {
    return Failed(error);
  }
  return source.SnapshotHeld()
             ? 0
             : Failed("the record was written while it was exported; export it again");
}

// Over the line's database, the units each station still held: a summary that lacks them
// says so. Stations whose states cannot be read are named as unknown, not left out.
void PrintBacklogs(const std::optional<companion::StationBacklogs>& backlogs,
                   const std::string& error) {
  if (!backlogs) {
    std::printf("\nunits not yet received: unknown, the stations' states cannot be read (%s)\n",
                record::FirstLine(error).c_str());
    return;
  }
  if (backlogs->stations.empty()) {
    return;
  }
  std::printf(
      "\nunits not yet received, as each station last said (times in %s):\n"
      "%-20s  %-11s  %7s  %-19s  %-19s\n",
      backlogs->zone.c_str(), "station", "state", "unsent", "oldest unsent", "last heard");
  for (const companion::StationBacklog& station : backlogs->stations) {
    std::printf("%-20s  %-11s  %7d  %-19s  %-19s%s\n", station.station.c_str(),
                station.state.c_str(), station.waiting,
                station.waiting_since.empty() ? "-" : station.waiting_since.c_str(),
                station.heard_at.c_str(),
                station.gone     ? "  gone"
                : station.silent ? "  silent"
                                 : "");
  }
  if (backlogs->left_out > 0) {
    std::printf("%d station states left out: they hold what cannot be read (init names them)\n",
                backlogs->left_out);
  }
  bool heading = false;
  for (const companion::StationBacklog& station : backlogs->stations) {
    std::string needs;
    for (const companion::Attention& need : station.needs) {
      needs += (needs.empty() ? "" : "; ") + need.text;
    }
    if (!needs.empty()) {
      std::printf("%s  %s: %s\n", heading ? "" : "\nstations that need you:\n",
                  station.station.c_str(), needs.c_str());
      heading = true;
    }
  }
}

int Summary(const Command& command, companion::UnitSource& source) {
  std::string error;
  const auto days = source.Summary(command.filter, command.by_station, error);
  if (!days) {
    return Failed(error);
  }
  std::string unread;
  const auto backlogs = source.Backlogs(unread);
  if (!source.SnapshotHeld()) {
    return kReadAgain;
  }
  PrintSummary(*days, command.by_station);
  PrintBacklogs(backlogs, unread);
  return 0;
}

int Duplicates(const Command&, companion::UnitSource& source) {
  std::string error;
  const auto duplicates = source.Duplicates(error);
  if (!duplicates) {
    return Failed(error);
  }
  if (!source.SnapshotHeld()) {
    return kReadAgain;
  }
  PrintDuplicates(*duplicates);
  return 0;
}

int Find(const Command& command, companion::UnitSource& source) {
  std::string error;
  const std::optional<std::string> mac = Mac(command.words[0]);
  const auto units =
      source.Units({"", "", "", mac.value_or(""), mac ? "" : command.words[0]}, error);
  if (!units) {
    return Failed(error);
  }
  if (!source.SnapshotHeld()) {
    return kReadAgain;
  }
  if (units->empty()) {
    return Failed("no unit with " + (mac ? "MAC " + *mac : "SN " + command.words[0]));
  }
  PrintUnits(*units);
  return 0;
}

int Transcript(const Command& command, companion::UnitSource& source) {
  std::string error;
  const std::optional<record::UnitRecord> unit = source.Unit(command.words[0], error);
  if (!unit && !error.empty()) {
    return Failed(error);
  }
  if (!source.SnapshotHeld()) {
    return kReadAgain;
  }
  if (!unit) {
    return Failed("no unit " + command.words[0]);
  }
  std::fwrite(unit->transcript.data(), 1, unit->transcript.size(), stdout);
  return 0;
}

int Refused(const Command&, companion::UnitSource& source) {
  auto* station = dynamic_cast<companion::StationReports*>(&source);
  std::string error;
  const auto refusals = station != nullptr ? station->LineRefusals(error) : std::nullopt;
  if (!refusals) {
    return Failed(station != nullptr ? error : "refused reads a station's record");
  }
  if (!source.SnapshotHeld()) {
    return kReadAgain;
  }
  for (const companion::StationReports::LineRefusal& refusal : *refusals) {
    PrintUnits({refusal.unit});
    std::printf("    refused %s: %s\n", refusal.refused_utc.c_str(), refusal.reason.c_str());
  }
  return 0;
}

std::string Resource(const char* name) {
  QFile file(QString(":/report_page/") + name);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The HTML report of the filter's days, each figure worked out by the database.
int Report(const Command& command, companion::UnitSource& source) {
  companion::ReportData data;
  data.from_day = command.filter.from_day;
  data.to_day = command.filter.to_day;
  std::string error;
  const auto days = source.Summary(command.filter, false, error);
  const auto station_days = days ? source.Summary(command.filter, true, error) : std::nullopt;
  const auto failures = station_days ? source.Failures(command.filter, error) : std::nullopt;
  const auto times = failures ? source.Times(command.filter, data.bucket_seconds, error)
                              : std::nullopt;
  if (!times) {
    return Failed(error);
  }
  if (!source.SnapshotHeld()) {
    return kReadAgain;
  }
  data.days = *days;
  data.station_days = *station_days;
  data.failures = *failures;
  data.times = *times;
  data.backlogs = source.Backlogs(data.backlogs_unread);
  const std::string page_template = Resource("report.html");
  const std::string charts_library = Resource("echarts.min.js");
  if (page_template.empty() || charts_library.empty()) {
    std::cerr << "qrmx770_record: this build lacks the report's page or charting library\n";
    return 1;
  }
  const std::string page = companion::ReportPage(data, page_template, charts_library);
  QSaveFile file(QString::fromStdString(command.html));
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(page.data(), static_cast<qint64>(page.size())) !=
          static_cast<qint64>(page.size()) ||
      !file.commit()) {
    std::cerr << "qrmx770_record: cannot write " << command.html << ": "
              << file.errorString().toStdString() << "\n";
    return 1;
  }
  return 0;
}

// How long init waits for a lock on the line's tables: meanwhile the stations' units queue
// behind it.
constexpr char kInitLockWait[] = "SET lock_timeout = '5s'";

int Init(const std::string& conninfo) {
  std::string error;
  const line::LineOptions options{
      .read_only = false, .statement_limit = {}, .silence_limit = kInitSilence};
  std::unique_ptr<line::LineStore> store = line::LineStore::Connect(conninfo, options, error);
  std::optional<line::LineStore::Upgrade> upgrade;
  if (store && store->Run(kInitLockWait, error)) {
    upgrade = store->UpgradeSchema(error);
  }
  if (!upgrade) {
    std::cerr << "qrmx770_record: cannot make or upgrade the line's tables: " << error << "\n";
    if (store && error.find("lock timeout") != std::string::npos) {
      std::cerr << "Others hold the line's tables, and the stations wait behind init; it gave "
                   "up after 5 s. Run init again once these end (or end them):\n"
                << companion::LockHolders(*store);
    }
    return 1;
  }
  const line::LineStore::Upgrade done = upgrade.value_or(line::LineStore::Upgrade{});
  const int latest = static_cast<int>(line::LineMigrations().size());
  if (done.to > latest) {
    std::cerr << "qrmx770_record: the line's tables are of version " << done.to
              << ", newer than this tool's " << latest
              << ": nothing was done. Run init with the newest tool of the line.\n";
    return 1;
  }
  if (done.from == done.to) {
    std::printf("The line's tables are of version %d, this tool's: nothing to do.\n", done.to);
  } else if (done.from == 0) {
    std::printf("The line's tables are made, version %d.\n", done.to);
  } else {
    std::printf("The line's tables went from version %d to version %d.\n", done.from, done.to);
  }
  std::string set_now;
  const bool set = store->Read(
      line::kSetLineTimeZoneSql, {},
      [&](const line::LineStore::Row& row) { set_now = row.Text(0); }, error);
  const std::optional<std::string> zone = set ? store->TimeZone(error) : std::nullopt;
  if (!zone) {
    std::cerr << "qrmx770_record: cannot read or set the line's time zone: " << error << "\n";
    return 1;
  }
  std::printf(set_now.empty()
                  ? "The line's time zone is %s.\n"
                  : "The line's time zone is now %s, the server's (its owner sets another with "
                    "UPDATE line_clock SET time_zone = 'Asia/Shanghai', say).\n",
              zone->c_str());
  const std::optional<std::string> unreadable = companion::UnreadableRows(*store, error);
  const std::optional<std::string> to_mend =
      unreadable ? companion::RolesToMend(*store, error) : std::nullopt;
  if (!to_mend) {
    std::cerr << "qrmx770_record: cannot look through the line's rows and roles: " << error << "\n";
    return 1;
  }
  std::fputs(unreadable->c_str(), stdout);
  std::fputs(
      to_mend->empty() ? "Every role has the rights this version needs.\n" : to_mend->c_str(),
      stdout);
  std::printf(
      "Stations on an earlier tool go on as before once their role stands for their station; "
      "until then their units wait at the station.\n"
      "A new station's role adds units and writes its state as its own station only, a new "
      "reader's reads:\n%s%s",
      line::StationGrants("station_role", "station name").c_str(),
      line::ReaderGrants("reader_role").c_str());
  return 0;
}

std::atomic<bool> ended = false;

// Serves the line's live page until the program is told to end.
int Serve(const Command& command) {
  const auto log = [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  };
  companion::LineServer::Options options{.address = command.listen.address,
                                         .port = command.listen.port,
                                         .conninfo = command.line,
                                         .names = command.names,
                                         .limits = command.limits,
                                         .log = log};
  std::string error;
  if (!command.access_key_file.empty()) {
    options.access_key = companion::ReadAccessKey(command.access_key_file, error);
    if (options.access_key.empty()) {
      std::cerr << "qrmx770_record: " << error << "\n";
      return 2;
    }
  }
  // Made before the server and ended after it, which posts to it.
  std::unique_ptr<companion::AlertWebhook> webhook;
  if (!command.alert_webhook_file.empty()) {
    const std::optional<std::string> url =
        companion::ReadPrivateFile(command.alert_webhook_file, "alert webhook", error);
    const std::string problem = url ? companion::AlertWebhook::UrlProblem(*url) : error;
    if (!problem.empty()) {
      std::cerr << "qrmx770_record: " << problem
                << (url ? " (in " + command.alert_webhook_file + ")" : "") << "\n";
      return 2;
    }
    webhook = std::make_unique<companion::AlertWebhook>(
        companion::AlertWebhook::Options{.url = *url, .log = log});
    options.alert = [&webhook](std::string json) { webhook->Post(std::move(json)); };
  }
  for (auto [part, name] :
       {std::pair{&options.page, "live.html"}, std::pair{&options.script, "live.js"},
        std::pair{&options.worker, "live-worker.js"}, std::pair{&options.style, "live.css"}}) {
    QFile file(QString(":/live_page/") + name);
    *part = file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
  }
  options.charts = Resource("echarts.min.js");
  auto server = companion::LineServer::Start(options, error);
  if (!server) {
    return Failed(error);
  }
  const bool six = options.address.find(':') != std::string::npos;
  std::printf("serving the line's live page at http://%s%s%s:%d/\n", six ? "[" : "",
              options.address.c_str(), six ? "]" : "", server->port());
  std::fflush(stdout);
  for (const int signal : {SIGINT, SIGTERM}) {
    std::signal(signal, [](int) { ended = true; });
  }
  while (!ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  server.reset();
  std::fprintf(stderr, "stopped\n");
  return 0;
}

// Opens the record, takes its snapshot and runs the command's reading.
int ReadOnce(const Command& command) {
  std::string error;
  std::unique_ptr<companion::UnitSource> source;
  if (!command.line.empty()) {
    auto store = line::LineStore::Connect(
        command.line, {.read_only = true, .statement_limit = {}, .silence_limit = kReportSilence},
        error);
    if (store) {
      source = std::make_unique<companion::LineReports>(std::move(store), command.limits);
    }
  } else {
    record::StoreError failure;
    auto station =
        record::StationStore::Open(command.database, record::StationStore::Mode::kRead, failure);
    error = failure.message;
    if (station) {
      source = std::make_unique<companion::StationReports>(std::move(station));
    }
  }
  if (!source) {
    return Failed("cannot read " +
                  (command.line.empty() ? command.database : "the line's database") + ": " + error);
  }
  if (!source->ReadOneSnapshot(error)) {
    return Failed("cannot read the record: " + error);
  }
  return command.reading(command, *source);
}

// The exit status once everything printed is out: a failed write (a full disk, a closed pipe)
// fails the command.
int Finished(int status) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::cerr << "qrmx770_record: cannot write the output"
              << (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()) << "\n";
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // transcripts and CSV go out byte for byte
#endif
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.contains("--help") || arguments.contains("-h")) {
    std::fputs(kUsage, stdout);
    return Finished(0);
  }
  Command command;
  const std::string wrong = Parse(arguments, command);
  if (!wrong.empty()) {
    std::cerr << "qrmx770_record: " << wrong << "\n" << kUsage;
    return 2;
  }
  if (command.name == "init") {
    return Finished(Init(command.line));
  }
  if (command.name == "serve") {
    return Finished(Serve(command));
  }
  if (command.database.empty() && command.line.empty()) {
    record::RecordSettings settings =
        record::ReadRecordSettings(record::SettingsFileBesideProgram());
    line::CheckLineSetting(settings);
    if (!settings.problems.empty()) {
      for (const record::SettingsProblem& problem : settings.problems) {
        std::cerr << "qrmx770_record: qrmx770_upgrade.ini: " << problem.whole << "\n";
      }
      std::cerr << "qrmx770_record: mend the settings file, or name the database with "
                   "--database FILE\n";
      return 2;
    }
    command.database = settings.database;
  }
  // A record read as a file that nobody writes is read again when the tool wrote it meanwhile.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int status = ReadOnce(command);
    if (status != kReadAgain) {
      return Finished(status);
    }
  }
  return Finished(Failed("the record was written each time it was read; try again"));
}