#pragma once

#include <QString>
#include <string>

namespace record {

// Where the record goes, from the [record] group of the settings file beside the program
// (qrmx770_upgrade.ini); what the file leaves out takes its default:
//   enabled=true|false   keep the record (default true)
//   database=PATH        the station's SQLite file (default: DefaultDatabasePath()); a relative
//                        path is taken from the program's folder
//   station=NAME         the station's name in the record (default: the host name)
//   central=CONNINFO     a libpq connection string of the line's central PostgreSQL database;
//                        none by default. Passwords belong in PostgreSQL's password file, not
//                        here: a connection string naming one is refused.
struct RecordSettings {
  bool enabled = true;
  std::string database;
  std::string station;
  std::string central;
  std::string problem;  // what was refused in the file, for the operator's notice
};

RecordSettings ReadRecordSettings(const QString& settings_file);

// The settings file beside the running program.
QString SettingsFileBesideProgram();

// The user's application-data folder: <AppData\Local or ~/.local/share>/qrmx770/record.sqlite.
std::string DefaultDatabasePath();

}  // namespace record
