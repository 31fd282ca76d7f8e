/*
 * Stores units as lines of JSON in a file and reads them back. Append turns a unit into text with
 * Line; Read takes the file line by line through EntryOf, which fills a unit column by column with
 * TakeColumn. Both directions walk kUnitColumns, so a column's name and kind settle its key and
 * its form for writing and reading alike. The object keeps only the path, so each call meets the
 * file as it is then.
 */
#include "record/unit_journal.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <fstream>

#include "record/files.h"
#include "record/unit_columns.h"

namespace record {

namespace {

QString Base64(const std::string& bytes) {
  return QString::fromLatin1(
      QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64());
}

std::string FromBase64(const QJsonValue& value) {
  return QByteArray::fromBase64(value.toString().toLatin1()).toStdString();
}

QString Key(const UnitColumn& column) {
  return QString::fromLatin1(column.name.data(), static_cast<qsizetype>(column.name.size()));
}

// A unit as a line of JSON: a member per column, by its name. Texts are JSON strings; the
// identity command and the console, which are bytes, are base64 (the command null when none).
std::string Line(const UnitRecord& unit, const std::string& reason) {
  QJsonObject object;
  for (const UnitColumn& column : kUnitColumns) {
    object[Key(column)] = VisitValue(
        unit, column,
        Overloaded{[&](const std::string& text) {
                     return column.kind == ColumnKind::kTranscript
                                ? QJsonValue(Base64(text))
                                : QJsonValue(QString::fromStdString(text));
                   },
                   [](const std::optional<std::string>& bytes) {
                     // Written as null rather than left out, because TakeColumn takes a missing
                     // member as damage unless the column was added later.
                     return bytes ? QJsonValue(Base64(*bytes)) : QJsonValue();
                   },
                   [](std::int64_t number) { return QJsonValue(static_cast<qint64>(number)); }});
  }
  if (!reason.empty()) {
    object["reason"] = QString::fromStdString(reason);
  }
  // Compact output has no line breaks and JSON escapes those inside texts, so an errors text of
  // three lines still makes one line of the file.
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

// Takes the column's value from the line into the unit; false when the line does not hold it
// as it must. A column added after the line was written keeps its empty value.
bool TakeColumn(const QJsonObject& object, const UnitColumn& column, UnitRecord& unit) {
  const QJsonValue value = object[Key(column)];
  if (value.isUndefined()) {
    return column.added_later;
  }
  return VisitValue(
      unit, column,
      Overloaded{[&](std::string& text) {
                   if (!value.isString()) {
                     return false;
                   }
                   text = column.kind == ColumnKind::kTranscript
                              ? FromBase64(value)
                              : value.toString().toStdString();
                   return true;
                 },
                 [&](std::optional<std::string>& bytes) {
                   if (value.isString()) {
                     bytes = FromBase64(value);
                   }
                   return value.isString() || value.isNull();
                 },
                 [&](std::int64_t& number) {
                   // Anything but a number stores 0 here, but the false returned makes EntryOf
                   // drop the whole unit.
                   number = value.toInteger();
                   return value.isDouble();
                 }});
}

// A whole entry, or nothing for a line cut short or otherwise damaged.
std::optional<UnitJournal::Entry> EntryOf(const std::string& line) {
  // A line cut to {"id":"a","sta does not parse, which leaves a document without an object.
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
  if (!document.isObject()) {
    return std::nullopt;
  }
  const QJsonObject object = document.object();
  UnitJournal::Entry entry;
  for (const UnitColumn& column : kUnitColumns) {
    if (!TakeColumn(object, column, entry.unit)) {
      return std::nullopt;
    }
  }
  entry.reason = object["reason"].toString().toStdString();
  return entry;
}

}  // namespace

bool UnitJournal::Append(const UnitRecord& unit, const std::string& reason, std::string& error) {
  return AppendToFile(path_, Line(unit, reason), true, error);
}

// The count in unreadable is added to, not reset, so the caller sets its start. Stopping early
// returns true just like reaching the end, and lines after the stop are neither parsed nor
// counted.
bool UnitJournal::Read(const std::function<bool(Entry)>& each, std::size_t& unreadable,
                       std::string& error) const {
  if (!Exists()) {
    return true;
  }
  std::ifstream file(PathOf(path_), std::ios::binary);
  if (!file) {
    error = "cannot read " + path_;
    return false;
  }
  for (std::string line; std::getline(file, line);) {
    if (line.empty()) {
      continue;
    }
    std::optional<Entry> entry = EntryOf(line);
    if (!entry) {
      ++unreadable;
    } else if (!each(std::move(*entry))) {
      return true;
    }
  }
  // The loop ends the same way at the end of the file and on a read error; bad() tells them apart.
  if (file.bad()) {
    error = "cannot read " + path_;
    return false;
  }
  return true;
}

// Damaged lines count here too, while a last line without its newline does not, so the number can
// differ from the entries Read hands over.
std::size_t UnitJournal::Count() const {
  std::ifstream file(PathOf(path_), std::ios::binary);
  std::size_t lines = 0;
  char block[65536];
  // A short last block makes read fail but leaves gcount above 0, so it is still counted. A file
  // of 100,000 bytes gives 65,536, then 34,464, then 0, which ends the loop.
  while (file.read(block, sizeof block) || file.gcount() > 0) {
    lines += static_cast<std::size_t>(std::count(block, block + file.gcount(), '\n'));
  }
  return lines;
}

bool UnitJournal::Exists() const {
  std::error_code ignored;
  return std::filesystem::exists(PathOf(path_), ignored);
}

bool UnitJournal::Remove(std::string& error) {
  std::error_code failure;
  std::filesystem::remove(PathOf(path_), failure);
  // A file that is not there sets no error, so removing a missing journal succeeds.
  if (failure) {
    error = "cannot remove " + path_ + ": " + failure.message();
    return false;
  }
  return true;
}

}  // namespace record
