// The reports' commands: each reads a station's record or the line's database in one snapshot
// and prints what the report worked out. Every text that came from a station or the line (a
// station's or port's name, a MAC, an SN, an id, a time, a failure message, a state, a notice,
// a reason) is printed as quoting::ForTerminal shows it, so that none can move, colour, retitle
// or link on the reader's terminal, or forge a line of the listing; our own words are printed as
// they are. Only export and transcript write the bytes as they are, where they do not go to a
// terminal.
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "companion/commands.h"
#include "line/line_settings.h"
#include "line/line_store.h"
#include "quoting/quoting.h"
#include "record/record_settings.h"
#include "record/station_schema.h"
#include "record/station_store.h"
#include "record/trouble.h"
#include "reports/line_reports.h"
#include "reports/report.h"
#include "reports/report_page.h"
#include "reports/station_reports.h"

namespace companion {

namespace {

// A person at a terminal waits for the answer: a long one may take a while, a server that says
// nothing may not.
constexpr std::chrono::minutes kReportSilence{2};

// What a reading returns, before it printed anything, when what it read did not agree with
// itself and must be read again.
constexpr int kReadAgain = -1;

// A text from a station or the line, as the terminal shows it.
std::string Shown(const std::string& text) {
  return quoting::ForTerminal(text);
}

// Whether the standard output is a terminal (where export and transcript show their bytes).
bool OutputIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) != 0;
#endif
}

// A word of a command the reader may run at this station (an id of the record): quoted for this
// PC's shell, as it is where it holds nothing a terminal acts on, so that it can be pasted; shown
// escaped where it does not, for then it cannot be typed as it is anyway.
std::string CommandWord(const std::string& word) {
  const std::string quoted = quoting::LocalShellWord(word);
  for (std::size_t at = 0; at < quoted.size();) {
    const quoting::Character character = quoting::CharacterAt(quoted, at);
    if (!character.valid || quoting::Unseen(character.code)) {
      return Shown(quoted);
    }
    at += character.length;
  }
  return quoted;
}

// How wide a column must be for the heading and each day's `text`.
std::size_t Widest(const std::vector<reports::DaySummary>& days, const char* heading,
                   std::string (*text)(const reports::DaySummary&)) {
  std::size_t widest = std::strlen(heading);
  for (const reports::DaySummary& day : days) {
    widest = std::max(widest, text(day).size());
  }
  return widest;
}

std::string StationOf(const reports::DaySummary& day) {
  return Shown(record::SplitUnitStation(day.station).station);
}

std::string PortOf(const reports::DaySummary& day) {
  return Shown(record::SplitUnitStation(day.station).port);
}

std::string Padded(std::string text, std::size_t width) {
  text.resize(std::max(width, text.size()), ' ');
  return text + "  ";
}

void PrintSummary(const std::vector<reports::DaySummary>& days, bool by_station) {
  // By station, its name and its port apart, each column as wide as its longest.
  const std::size_t station_width = Widest(days, "station", StationOf);
  const std::size_t port_width = Widest(days, "port", PortOf);
  const auto keys = [&](const std::string& station, const std::string& port) {
    return by_station ? Padded(station, station_width) + Padded(port, port_width) : std::string();
  };
  std::printf("%-10s  %s%5s  %5s  %5s  %10s  %9s  %7s  %10s  %11s  %17s  %14s  %s\n", "day",
              keys("station", "port").c_str(), "units", "PASS", "FAIL", "no verdict", "not armed",
              "retests", "first pass", "final yield", "median time taken", "p90 time taken",
              "top failure messages");
  for (const reports::DaySummary& day : days) {
    std::string top;
    for (const auto& [message, count] : day.top_failures) {
      top += (top.empty() ? "" : "; ") + Shown(message) + " (" + std::to_string(count) + ")";
    }
    std::printf("%-10s  %s%5d  %5d  %5d  %10d  %9d  %7d  %10s  %11s  %17s  %14s  %s\n",
                Shown(day.day).c_str(), keys(StationOf(day), PortOf(day)).c_str(), day.units,
                day.passed, day.failed, day.without_verdict, day.not_armed, day.retests(),
                reports::PercentText(day.first_pass_yield()).c_str(),
                reports::PercentText(day.final_yield()).c_str(),
                reports::ClockText(day.median_seconds).c_str(),
                reports::ClockText(day.p90_seconds).c_str(), top.c_str());
  }
}

// Each unit in a line: its start, its station and port apart ("-" for none), MAC, SN, verdict,
// how it ended and its id.
void PrintUnits(const std::vector<record::UnitRecord>& units) {
  for (const record::UnitRecord& unit : units) {
    const record::StationAndPort apart = record::SplitUnitStation(unit.station);
    std::printf("%s  %s  %s  %s  %s  %-4s  %s  %s\n", Shown(unit.started_local).c_str(),
                Shown(apart.station).c_str(), apart.port.empty() ? "-" : Shown(apart.port).c_str(),
                Shown(unit.mac).c_str(), Shown(unit.sn).c_str(), Shown(unit.verdict).c_str(),
                Shown(unit.ended_by).c_str(), Shown(unit.id).c_str());
  }
}

void PrintDuplicates(const std::vector<reports::Duplicate>& duplicates) {
  for (const reports::Duplicate& duplicate : duplicates) {
    std::string ids;
    for (const std::string& id : duplicate.unit_ids) {
      ids += (ids.empty() ? "" : ", ") + Shown(id);
    }
    std::printf("%s %s passed in %zu units: %s\n", Shown(duplicate.field).c_str(),
                Shown(duplicate.value).c_str(), duplicate.unit_ids.size(), ids.c_str());
  }
}

// A unit's console on a terminal: each of its lines (a CR LF or an LF ends one) as ForTerminal
// shows it, so that the device's bytes cannot act on the terminal and its lines still read as
// lines.
void ShowTranscript(const std::string& transcript) {
  for (std::size_t at = 0; at < transcript.size();) {
    const std::size_t feed = transcript.find('\n', at);
    std::size_t end = feed == std::string::npos ? transcript.size() : feed;
    if (feed != std::string::npos && end > at && transcript[end - 1] == '\r') {
      --end;
    }
    const std::string line = Shown(transcript.substr(at, end - at)) + "\n";
    std::fputs(line.c_str(), stdout);
    at = feed == std::string::npos ? transcript.size() : feed + 1;
  }
}

// A MAC as the record keeps it (capitals, colons) from one typed in any letter case, with
// colons, dashes or none; nothing when the text is no MAC (then it is an SN).
std::optional<std::string> Mac(const std::string& text) {
  // Each separator is optional by itself, so "a1b2c3d4e5f6" and "a1-b2-c3-d4-e5-f6" both give
  // "A1:B2:C3:D4:E5:F6". Any twelve hex digits count as a MAC. The pattern is static so that it is
  // built only once.
  static const QRegularExpression mac(
      "^([0-9A-Fa-f]{2})[:-]?([0-9A-Fa-f]{2})[:-]?([0-9A-Fa-f]{2})[:-]?([0-9A-Fa-f]{2})[:-]?"
      "([0-9A-Fa-f]{2})[:-]?([0-9A-Fa-f]{2})$");
  const QRegularExpressionMatch match = mac.match(QString::fromStdString(text));
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  QStringList pairs;
  // Capture 0 is the whole match; the pairs are captures 1 to 6.
  for (int pair = 1; pair <= 6; ++pair) {
    pairs << match.captured(pair).toUpper();
  }
  return pairs.join(':').toStdString();
}

// A command's exit status: 0 done, 1 nothing found or the database failed; or, before anything

// Over the line's database, the units each station still held: a summary that lacks them
// says so. Stations whose states cannot be read are named as unknown, not left out.
void PrintBacklogs(const std::optional<reports::StationBacklogs>& backlogs,
                   const std::string& error) {
  if (!backlogs) {
    std::printf("\nunits not yet received: unknown, the stations' states cannot be read (%s)\n",
                Shown(record::FirstLine(error)).c_str());
    return;
  }
  if (backlogs->stations.empty()) {
    return;
  }
  std::printf(
      "\nunits not yet received, as each station last said (times in %s):\n"
      "%-20s  %-11s  %7s  %-19s  %-19s\n",
      Shown(backlogs->zone).c_str(), "station", "state", "unsent", "oldest unsent", "last heard");
  for (const reports::StationBacklog& station : backlogs->stations) {
    std::printf("%-20s  %-11s  %7d  %-19s  %-19s%s\n", Shown(station.station).c_str(),
                Shown(station.state).c_str(), station.waiting,
                station.waiting_since.empty() ? "-" : Shown(station.waiting_since).c_str(),
                Shown(station.heard_at).c_str(),
                station.gone     ? "  gone"
                : station.silent ? "  silent"
                                 : "");
  }
  if (backlogs->left_out > 0) {
    std::printf("%d station states left out: they hold what cannot be read (init names them)\n",
                backlogs->left_out);
  }
  bool heading = false;
  for (const reports::StationBacklog& station : backlogs->stations) {
    std::string needs;
    for (const alerts::Attention& need : station.needs) {
      needs += (needs.empty() ? "" : "; ") + Shown(need.text);
    }
    if (!needs.empty()) {
      std::printf("%s  %s: %s\n", heading ? "" : "\nstations that need you:\n",
                  Shown(station.station).c_str(), needs.c_str());
      heading = true;
    }
  }
}

// Opens the record, takes its snapshot and runs the reading.
int ReadOnce(const Call& call, const std::function<int(reports::UnitSource&)>& reading) {
  // Opens the source anew on each call, so that a repeated attempt starts from a fresh snapshot.
  // The source is closed on return, so a reading must not keep a reference to it.
  std::string error;
  std::unique_ptr<reports::UnitSource> source;
  // A line's database goes before a database file when the call names both.
  if (!call.line.empty()) {
    auto store = line::LineStore::Connect(
        call.line, {.read_only = true, .statement_limit = {}, .silence_limit = kReportSilence},
        error);
    if (store) {
      source = std::make_unique<reports::LineReports>(std::move(store), call.limits);
    }
  } else {
    record::StoreError failure;
    auto station =
        record::StationStore::Open(call.database, record::StationStore::Mode::kRead, failure);
    error = failure.message;
    if (station) {
      source = std::make_unique<reports::StationReports>(std::move(station));
    }
  }
  // One test serves both branches: whichever store failed to open left `source` null and its
  // reason in `error`.
  if (!source) {
    return Failed("cannot read " + (call.line.empty() ? call.database : "the line's database") +
                  ": " + error);
  }
  // The snapshot comes before the reading, since each reading later asks SnapshotHeld whether what
  // it read still agrees with itself.
  if (!source->ReadOneSnapshot(error)) {
    return Failed("cannot read the record: " + error);
  }
  return reading(*source);
}

// Runs the reading over the record the call names: without --database or --line, the one the
// settings beside the program name. A record read as a file that nobody writes is read again
// when the tool wrote it meanwhile.
int Read(Call call, const std::function<int(reports::UnitSource&)>& reading) {
  if (call.line.empty()) {
    const std::optional<StationSettings> station = StationOf(call);
    if (!station) {
      return kWrongCall;
    }
    call.database = station->database;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int status = ReadOnce(call, reading);
    if (status != kReadAgain) {
      return status;
    }
  }
  return Failed("the record was written each time it was read; try again");
}

}  // namespace

std::optional<StationSettings> StationOf(const Call& call) {
  record::RecordSettings settings = record::ReadRecordSettings(record::SettingsFileBesideProgram());
  if (!call.database.empty()) {
    return StationSettings{call.database, settings.station};
  }
  line::CheckLineSetting(settings);
  if (!settings.problems.empty()) {
    for (const record::SettingsProblem& problem : settings.problems) {
      std::cerr << "qrmx770_record: qrmx770_upgrade.ini: " << problem.whole << "\n";
    }
    std::cerr << "qrmx770_record: mend the settings file, or name the database with "
                 "--database FILE\n";
    return std::nullopt;
  }
  return StationSettings{settings.database, settings.station};
}

int Export(const Call& call) {
  return Read(call, [&](reports::UnitSource& source) {
    std::string error;
    const reports::CsvTo to =
        OutputIsTerminal() ? reports::CsvTo::kTerminal : reports::CsvTo::kFile;
    std::fputs(reports::CsvHeader().c_str(), stdout);
    const bool read = source.EachUnit(
        call.filter,
        [to](const record::UnitRecord& unit) {
          if (!std::ferror(stdout)) {  // a full disk or a closed pipe: the rest would go nowhere
            const std::string line = reports::CsvLine(unit, to);
            std::fwrite(line.data(), 1, line.size(), stdout);
          }
        },
        error);
    if (!read) {
      return Failed(error);
    }
    return source.SnapshotHeld()
               ? kDone
               : Failed("the record was written while it was exported; export it again");
  });
}

int Summary(const Call& call) {
  return Read(call, [&](reports::UnitSource& source) {
    std::string error;
    const auto days = source.Summary(call.filter, call.by_station, error);
    if (!days) {
      return Failed(error);
    }
    std::string unread;
    // Has an error string of its own, because unreadable backlogs do not fail the summary. They
    // are read before SnapshotHeld is asked, so that its answer covers them too.
    const auto backlogs = source.Backlogs(unread);
    if (!source.SnapshotHeld()) {
      return kReadAgain;
    }
    PrintSummary(*days, call.by_station);
    PrintBacklogs(backlogs, unread);
    return kDone;
  });
}

// Finding no duplicates prints nothing and still counts as done.
int Duplicates(const Call& call) {
  return Read(call, [&](reports::UnitSource& source) {
    std::string error;
    const auto duplicates = source.Duplicates(error);
    if (!duplicates) {
      return Failed(error);
    }
    if (!source.SnapshotHeld()) {
      return kReadAgain;
    }
    PrintDuplicates(*duplicates);
    return kDone;
  });
}

int Find(const Call& call) {
  return Read(call, [&](reports::UnitSource& source) {
    std::string error;
    const std::optional<std::string> mac = Mac(call.words[0]);
    // The filter is filled by position, with the MAC fourth and the SN fifth. Just one of them is
    // set: the MAC in its stored form if the word reads as one, otherwise the word unchanged as
    // the SN.
    const auto units =
        source.Units({"", "", "", mac.value_or(""), mac ? "" : call.words[0]}, error);
    if (!units) {
      return Failed(error);
    }
    if (!source.SnapshotHeld()) {
      return kReadAgain;
    }
    // Tested after SnapshotHeld, so that "no unit" is not said on the strength of a reading that
    // must be repeated.
    if (units->empty()) {
      return Failed("no unit with " + (mac ? "MAC " + *mac : "SN " + call.words[0]));
    }
    PrintUnits(*units);
    return kDone;
  });
}

int Transcript(const Call& call) {
  return Read(call, [&](reports::UnitSource& source) {
    std::string error;
    const std::optional<record::UnitRecord> unit = source.Unit(call.words[0], error);
    if (!unit && !error.empty()) {
      return Failed(error);
    }
    if (!source.SnapshotHeld()) {
      return kReadAgain;
    }
    if (!unit) {
      return Failed("no unit " + call.words[0]);
    }
    if (OutputIsTerminal()) {
      ShowTranscript(unit->transcript);
    } else {
      std::fwrite(unit->transcript.data(), 1, unit->transcript.size(), stdout);
    }
    return kDone;
  });
}

int Refused(const Call& call) {
  return Read(call, [&](reports::UnitSource& source) {
    auto* station = dynamic_cast<reports::StationReports*>(&source);
    std::string error;
    const auto refusals = station != nullptr ? station->LineRefusals(error) : std::nullopt;
    if (!refusals) {
      return Failed(station != nullptr ? error : "refused reads a station's record");
    }
    if (!source.SnapshotHeld()) {
      return kReadAgain;
    }
    for (const reports::StationReports::LineRefusal& refusal : *refusals) {
      PrintUnits({refusal.unit});
      std::printf("    refused %s: %s\n", Shown(refusal.refused_utc).c_str(),
                  Shown(refusal.reason).c_str());
      if (refusal.settled == record::kLetIn) {
        std::printf("    let in %s%s\n", Shown(refusal.settled_utc).c_str(),
                    refusal.recorded_as.empty()
                        ? ""
                        : (", recorded as " + Shown(refusal.recorded_as)).c_str());
      } else if (refusal.settled == record::kDismissed) {
        std::printf("    dismissed %s: kept here, sent no more\n",
                    Shown(refusal.settled_utc).c_str());
      } else {
        const std::string id = CommandWord(refusal.unit.id);
        std::printf("    set aside: qrmx770_record let-in %s, or dismiss %s\n", id.c_str(),
                    id.c_str());
      }
    }
    return kDone;
  });
}

// The HTML report of the filter's days, each figure worked out by the database.
int Report(const Call& call) {
  return Read(call, [&](reports::UnitSource& source) {
    reports::ReportData data;
    data.from_day = call.filter.from_day;
    data.to_day = call.filter.to_day;
    std::string error;
    // Each query runs only if the one before it succeeded, so testing `times` alone is enough
    // before all four are dereferenced below.
    const auto days = source.Summary(call.filter, false, error);
    const auto station_days = days ? source.Summary(call.filter, true, error) : std::nullopt;
    const auto failures = station_days ? source.Failures(call.filter, error) : std::nullopt;
    const auto times =
        failures ? source.Times(call.filter, data.bucket_seconds, error) : std::nullopt;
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
    // The ":/" paths are Qt resources built into the program, so an empty text means that the
    // build lacks them.
    const std::string page_template = ProgramFile(":/report_page/report.html");
    const std::string charts_library = ProgramFile(":/report_page/echarts.min.js");
    if (page_template.empty() || charts_library.empty()) {
      std::cerr << "qrmx770_record: this build lacks the report's page or charting library\n";
      return kFailed;
    }
    const std::string page = reports::ReportPage(data, page_template, charts_library);
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
    // leaves an earlier report of that name as it was.
    QSaveFile file(QString::fromStdString(call.html));
    // The steps run in this order and stop at the first that fails. A short write counts as a
    // failure, and errorString then tells why.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(page.data(), static_cast<qint64>(page.size())) !=
            static_cast<qint64>(page.size()) ||
        !file.commit()) {
      std::cerr << "qrmx770_record: cannot write " << call.html << ": "
                << file.errorString().toStdString() << "\n";
      return kFailed;
    }
    return kDone;
  });
}

}  // namespace companion
