#pragma once

#include <QString>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace record {

// Where the record goes, from the [record] section of the settings file beside the program
// (qrmx770_upgrade.ini); what the file leaves out takes its default:
//   enabled=BOOLEAN      keep the record: true/false, yes/no, on/off or 1/0 (default true)
//   database=PATH        the station's SQLite file (default: DefaultDatabasePath()); a relative
//                        path is taken from the program's folder
//   station=NAME         the station's name in the record (default: the host name)
//   line=CONNINFO        a libpq connection string of the line's PostgreSQL database; none by
//                        default (central= is its former name, and still read). It is taken as
//                        written: what may be used is the line's to say (line/line_settings.h).
// Values are taken as written (backslashes and commas included; surrounding double quotes are
// removed), keys in any letter case. A key, section or value the reader does not know is a
// problem, named with its line, and otherwise left out.

// Something in the settings file that was not taken: in a few words for the notice panel
// ("line 3, unknown key"), and whole for the tool tip and the log ("line 3: unknown key 'cen'").
struct SettingsProblem {
  std::string brief;
  std::string whole;
  bool operator==(const SettingsProblem&) const = default;
};

struct RecordSettings {
  bool enabled = true;
  std::string database;
  std::string station;
  std::string line;                   // the line's database, as written
  int line_given_at = 0;              // the file's line that gave it
  std::string journal_folder;         // not in the file: DefaultJournalFolder()
  std::vector<SettingsProblem> problems;  // what the file holds that was not taken
};

RecordSettings ReadRecordSettings(const QString& settings_file);

// A problem at a line of the file: "line N, <brief>" and "line N: <whole>".
SettingsProblem AtLine(int line, const std::string& brief, const std::string& whole);

// The [record] section of a settings file's text: its keys in lower case with their values as
// written and the line of each, and what could not be read, by line.
struct RecordSection {
  struct Value {
    std::string text;
    int line = 0;
  };
  std::map<std::string, Value> values;
  std::vector<SettingsProblem> problems;
};
RecordSection ReadRecordSection(std::string_view text);

// true/false, yes/no, on/off, 1/0 in any letter case; nothing for anything else.
std::optional<bool> ParseBoolean(std::string_view text);

// The settings file beside the running program.
QString SettingsFileBesideProgram();

// The user's application-data folder: <AppData\Local or ~/.local/share>/qrmx770/record.sqlite.
std::string DefaultDatabasePath();

// Where units wait while the database cannot be written: a folder of its own beside the
// default database's, <AppData\Local or ~/.local/share>/qrmx770-journal.
std::string DefaultJournalFolder();

}  // namespace record
