// qrmx770_record: the production record's companion on the command line. It only reads: the
// station's database in read-only mode (SQLite's own locking lets the tool go on writing), or
// the line's central database.
#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "record/central_store.h"
#include "record/record_settings.h"
#include "record/record_store.h"
#include "record/report.h"
#include "record/unit_source.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr char kUsage[] =
    "usage: qrmx770_record [--database FILE | --central CONNINFO] COMMAND\n"
    "  export [--from DAY] [--to DAY] [--verdict PASS|FAIL|none]\n"
    "                      the units as CSV\n"
    "  summary [--from DAY] [--to DAY]\n"
    "                      per day: units, PASS, FAIL, no verdict, first-pass yield, median\n"
    "                      unit time and the most frequent failure messages\n"
    "  find MAC|SN         every unit the MAC or SN went into, with its verdict\n"
    "  duplicates          MACs and SNs written into more than one unit that passed\n"
    "  transcript ID       the console output of one unit, as received\n"
    "DAY is YYYY-MM-DD, the station's local date. --central reads the line's central\n"
    "PostgreSQL database (a libpq connection string; the password from PostgreSQL's password\n"
    "file) over all its stations. Without either, the database named in qrmx770_upgrade.ini\n"
    "beside this program is read, else the tool's default one.\n";

// The command line taken apart but not yet judged: Parse fills it, Run decides whether the name
// and the number of words make a valid call, and main picks the source from database and central.
struct Command {
  std::string database;
  std::string central;
  std::string name;
  std::vector<std::string> words;  // what follows the command's name
  // Keyed with the leading dashes, as in "--from", which is how Run looks them up.
  std::map<std::string, std::string> options;
};

// Options and the command's words may come in any order, since only the first word without dashes
// becomes the name. "find --central X 123" gives central "X", name "find" and words {"123"}. An
// option given twice keeps its last value. False means an option without a value, or no command at
// all.
bool Parse(const std::vector<std::string>& arguments, Command& command) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word.rfind("--", 0) == 0) {
      // Every option takes the next word as its value, even one that begins with dashes, so an
      // option in last place cannot be completed.
      if (i + 1 >= arguments.size()) {
        return false;
      }
      (word == "--database"  ? command.database
       : word == "--central" ? command.central
                             : command.options[word]) = arguments[++i];
    } else if (command.name.empty()) {
      command.name = word;
    } else {
      command.words.push_back(word);
    }
  }
  return !command.name.empty();
}

std::string Clock(double seconds) {
  const auto whole = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

void PrintSummary(const std::vector<record::DaySummary>& days) {
  // The column widths must match those of the rows below; "%9.1f%%" there fills the ten places of
  // "first pass", the percent sign being the tenth.
  std::printf("%-10s  %5s  %5s  %5s  %10s  %10s  %12s  %s\n", "day", "units", "PASS", "FAIL",
              "no verdict", "first pass", "median time", "top failure messages");
  for (const record::DaySummary& day : days) {
    std::string top;
    for (const auto& [message, count] : day.top_failures) {
      if (!top.empty()) {
        top += "; ";
      }
      top += message + " (" + std::to_string(count) + ")";
    }
    // The yield is a fraction, so 0.975 prints as 97.5%.
    std::printf("%-10s  %5d  %5d  %5d  %10d  %9.1f%%  %12s  %s\n", day.day.c_str(), day.units,
                day.passed, day.failed, day.without_verdict, day.first_pass_yield * 100,
                Clock(day.median_seconds).c_str(), top.c_str());
  }
}

void PrintUnits(const std::vector<record::UnitRecord>& units) {
  for (const record::UnitRecord& unit : units) {
    std::printf("%s  %s  %s  %s  %-4s  %s  %s\n", unit.started_local.c_str(), unit.station.c_str(),
                unit.mac.c_str(), unit.sn.c_str(), unit.verdict.c_str(), unit.ended_by.c_str(),
                unit.id.c_str());
  }
}

// Runs the command; the exit status: 0 done, 1 the database failed, 2 a wrong call.
int Run(const Command& command, record::UnitSource& source) {
  std::string error;
  const auto option = [&](const char* name) {
    const auto found = command.options.find(name);
    return found == command.options.end() ? std::string() : found->second;
  };
  // An option that was not given arrives as an empty string. The last two fields are the MAC and
  // the SN, which only find fills.
  const record::UnitFilter days{option("--from"), option("--to"), option("--verdict"), "", ""};
  std::optional<std::vector<record::UnitRecord>> units;
  if (command.name == "export" || command.name == "summary") {
    // On failure units stays empty, neither branch below prints, and the error text is reported at
    // the end of Run.
    units = source.Units(days, error);
    if (units && command.name == "export") {
      const std::string csv = record::ToCsv(*units);
      // Written by length, not as a C string, so a NUL byte would not cut the output short.
      std::fwrite(csv.data(), 1, csv.size(), stdout);
    } else if (units) {
      PrintSummary(record::Summarize(*units));
    }
  } else if (command.name == "find" && command.words.size() == 1) {
    const std::string& value = command.words[0];
    // A colon tells a MAC from an SN: "00:1A:2B:3C:4D:5E" fills the MAC field,
    // "QRMX770261216000001" the SN field. A MAC typed without colons is therefore looked up as an
    // SN.
    units = source.Units({"", "", "", value.find(':') != std::string::npos ? value : "",
                          value.find(':') != std::string::npos ? "" : value},
                         error);
    if (units) {
      PrintUnits(*units);
    }
  } else if (command.name == "duplicates" && command.words.empty()) {
    // The empty filter sets no day, verdict, MAC or SN; the duplicates are then picked out in
    // memory.
    if ((units = source.Units({}, error))) {
      for (const record::Duplicate& duplicate : record::FindDuplicates(*units)) {
        std::string ids;
        for (const std::string& id : duplicate.unit_ids) {
          if (!ids.empty()) {
            ids += ", ";
          }
          ids += id;
        }
        std::printf("%s %s passed in %zu units: %s\n", duplicate.field.c_str(),
                    duplicate.value.c_str(), duplicate.unit_ids.size(), ids.c_str());
      }
    }
  } else if (command.name == "transcript" && command.words.size() == 1) {
    const std::optional<record::UnitRecord> unit = source.Unit(command.words[0], error);
    if (unit) {
      std::fwrite(unit->transcript.data(), 1, unit->transcript.size(), stdout);
      return 0;
    }
    // No unit and no error text means the ID is unknown; with an error text, the common check
    // below reports it.
    if (error.empty()) {
      std::cerr << "qrmx770_record: no unit " << command.words[0] << "\n";
      return 1;
    }
  } else {
    // Also reached by a known command with the wrong number of words, such as find without a
    // value.
    std::cerr << kUsage;
    return 2;
  }
  if (!error.empty()) {
    std::cerr << "qrmx770_record: " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // transcripts and CSV go out byte for byte
#endif
  Command command;
  if (!Parse(std::vector<std::string>(argv + 1, argv + argc), command)) {
    std::cerr << kUsage;
    return 2;
  }
  // An explicit --database wins over the settings file.
  if (command.database.empty()) {
    command.database = record::ReadRecordSettings(record::SettingsFileBesideProgram()).database;
  }
  std::string error;
  std::unique_ptr<record::UnitSource> source;
  // When both are given, --central wins over --database.
  if (!command.central.empty()) {
    source = record::CentralStore::Connect(command.central, true, error);
  } else {
    source = record::RecordStore::Open(command.database, true, error);
  }
  if (!source) {
    // The central database is not named by its connection string, which can hold a password.
    std::cerr << "qrmx770_record: cannot read "
              << (command.central.empty() ? command.database : "the central database") << ": "
              << error << "\n";
    return 1;
  }
  return Run(command, *source);
}
