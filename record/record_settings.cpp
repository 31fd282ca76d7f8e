/*
 * Turns the settings file into values to run with and a list of what is wrong in it. The defaults
 * go in first, the text is then cut into one value for each known key, and a value replaces its
 * default only once it passes its check. A bad line or value is noted and the rest is still read.
 */
#include "record/record_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QSysInfo>
#include <algorithm>
#include <array>

namespace record {

namespace {

// Each key here needs its branch in TakeValue; without one it would be accepted and then silently
// dropped.
constexpr std::array<std::string_view, 4> kKeys = {"enabled", "database", "station", "line"};
// line= was called central= before; settings files that still say so keep working.
constexpr std::string_view kFormerLineKey = "central";

std::string Trim(std::string_view text) {
  // Lines are cut at '\n' alone, so the '\r' of a Windows line break is removed here.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

std::string Lower(std::string text) {
  // Only ASCII letters change, so the bytes of other UTF-8 characters pass through whole.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// A value with the double quotes around it removed.
std::string Unquoted(std::string value) {
  // A lone quote is both front and back; the length check leaves it as it is.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// This folder is shared by the user's programs, so the callers add a name of their own.
std::string ApplicationData() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
}

// Takes one known key's value into the settings; what is wrong with it otherwise.
std::optional<SettingsProblem> TakeValue(RecordSettings& settings, const QString& settings_file,
                                         const std::string& key,
                                         const RecordSection::Value& value) {
  const std::string& text = value.text;
  if (key == "enabled") {
    const std::optional<bool> enabled = ParseBoolean(text);
    if (!enabled) {
      return AtLine(value.line, "enabled= invalid",
                    "enabled=" + text + ": not one of true/false, yes/no, on/off, 1/0");
    }
    settings.enabled = *enabled;
  } else if (key == "database") {
    if (text.empty()) {
      return AtLine(value.line, "database= empty", "database= names no file");
    }
    // A relative path is the program folder's, where the settings file is.
    settings.database = QDir(QFileInfo(settings_file).absolutePath())
                            .absoluteFilePath(QString::fromStdString(text))
                            .toStdString();
  } else if (key == "station") {
    if (text.empty()) {
      return AtLine(value.line, "station= empty", "station= names no station");
    }
    settings.station = text;
  } else if (key == "line") {
    // Unlike database= and station=, an empty value is accepted here.
    settings.line = text;
    settings.line_given_at = value.line;
  }
  return std::nullopt;
}

}  // namespace

// Read by hand: QSettings takes '\' as an escape and an unquoted ',' as a list separator, so a
// Windows path or libpq's "host=pg1,pg2" would not survive it, and INI libraries cut values at
// inline comments; here every value is taken exactly as written.
RecordSection ReadRecordSection(std::string_view text) {
  // Left in, the mark would stand before the '[' of a header on the first line and hide it.
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);  // Notepad's byte-order mark
  }
  RecordSection section;
  std::string current;
  int number = 0;
  while (!text.empty()) {
    // A last line without a break ends at the text's size: for "a=1", `end` is 3 and min(4, 3)
    // removes just those 3 bytes.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string line = Trim(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    // Counted before anything is skipped, so blank lines and comments count too and the first line
    // is 1.
    ++number;
    if (line.empty() || line.front() == ';' || line.front() == '#') {
      continue;
    }
    if (line.front() == '[' && line.back() == ']') {
      current = Lower(Trim(std::string_view(line).substr(1, line.size() - 2)));
      if (current != "record") {
        section.problems.push_back(
            AtLine(number, "unknown section", "unknown section [" + current + "]"));
      }
      continue;
    }
    // The first '=' divides, so "line=host=pg1 port=5" gives the key "line" and the value
    // "host=pg1 port=5".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      section.problems.push_back(AtLine(number, "not key=value", "not key=value"));
      continue;
    }
    std::string key = Lower(Trim(std::string_view(line).substr(0, equals)));
    // Keys under an unknown section are passed over quietly, since its header was already
    // reported.
    if (current != "record") {
      if (current.empty()) {
        section.problems.push_back(
            AtLine(number, "outside [record]", key + " is outside the [record] section"));
      }
      continue;
    }
    // Renamed before the checks below, so central= and line= in one file count as the same key
    // given twice.
    if (key == kFormerLineKey) {
      key = "line";
    }
    if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
      section.problems.push_back(AtLine(number, "unknown key", "unknown key '" + key + "'"));
      continue;
    }
    if (section.values.contains(key)) {
      section.problems.push_back(
          AtLine(number, key + "= twice", key + " given again; this one is taken"));
    }
    // Trimmed before the quotes come off, so blanks inside the quotes stay in the value.
    section.values[key] = {Unquoted(Trim(std::string_view(line).substr(equals + 1))), number};
  }
  return section;
}

SettingsProblem AtLine(int line, const std::string& brief, const std::string& whole) {
  const std::string where = "line " + std::to_string(line);
  return {where + ", " + brief, where + ": " + whole};
}

std::optional<bool> ParseBoolean(std::string_view text) {
  const std::string word = Lower(std::string(text));
  for (const char* yes : {"true", "yes", "on", "1"}) {
    if (word == yes) {
      return true;
    }
  }
  for (const char* no : {"false", "no", "off", "0"}) {
    if (word == no) {
      return false;
    }
  }
  return std::nullopt;
}

RecordSettings ReadRecordSettings(const QString& settings_file) {
  RecordSettings settings;
  // Set before the file is looked at, so the early returns below and refused values leave these in
  // place.
  settings.database = DefaultDatabasePath();
  settings.station = QSysInfo::machineHostName().toStdString();
  // No key changes this one: the journal stays here even when database= names another place.
  settings.journal_folder = DefaultJournalFolder();
  QFile file(settings_file);
  // A missing file is no problem: the defaults stand.
  if (!file.exists()) {
    return settings;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    settings.problems.push_back({"file unreadable", "cannot read " + settings_file.toStdString() +
                                                        ": " + file.errorString().toStdString()});
    return settings;
  }
  const QByteArray bytes = file.readAll();
  RecordSection section = ReadRecordSection(bytes.toStdString());
  // This replaces the whole list, so it has to come before the problems added below.
  settings.problems = std::move(section.problems);
  // The decoder does its work when its result becomes a QString, so hasError() needs that
  // conversion; the text itself is thrown away, and the values are still taken when it fails.
  QStringDecoder utf8(QStringDecoder::Utf8);
  (void)QString(utf8.decode(bytes));
  if (utf8.hasError()) {
    settings.problems.push_back({"not UTF-8 text", "the file is not UTF-8 text"});
  }
  for (const auto& [key, value] : section.values) {
    if (std::optional<SettingsProblem> problem = TakeValue(settings, settings_file, key, value)) {
      settings.problems.push_back(std::move(*problem));
    }
  }
  return settings;
}

QString SettingsFileBesideProgram() {
  return QDir(QCoreApplication::applicationDirPath()).filePath("qrmx770_upgrade.ini");
}

std::string DefaultDatabasePath() {
  return QDir(QString::fromStdString(ApplicationData() + "/qrmx770"))
      .filePath("record.sqlite")
      .toStdString();
}

// A folder beside the default database's own, not inside it.
std::string DefaultJournalFolder() {
  return QDir::cleanPath(QString::fromStdString(ApplicationData() + "/qrmx770-journal"))
      .toStdString();
}

}  // namespace record
