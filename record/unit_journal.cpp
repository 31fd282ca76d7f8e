#include "record/unit_journal.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <fstream>

#include "record/files.h"

namespace record {

namespace {

// The texts of a unit, by their names in a journal line.
struct TextField {
  const char* name;
  std::string UnitRecord::*member;
};
constexpr TextField kTextFields[] = {
    {"id", &UnitRecord::id},
    {"station", &UnitRecord::station},
    {"started_utc", &UnitRecord::started_utc},
    {"started_local", &UnitRecord::started_local},
    {"ended_utc", &UnitRecord::ended_utc},
    {"ended_local", &UnitRecord::ended_local},
    {"mac", &UnitRecord::mac},
    {"sn", &UnitRecord::sn},
    {"verdict", &UnitRecord::verdict},
    {"ended_by", &UnitRecord::ended_by},
    {"errors", &UnitRecord::errors},
};

QString Base64(const std::string& bytes) {
  return QString::fromLatin1(
      QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64());
}

std::string FromBase64(const QJsonValue& value) {
  return QByteArray::fromBase64(value.toString().toLatin1()).toStdString();
}

std::string Line(const UnitRecord& unit, const std::string& reason) {
  QJsonObject object;
  for (const TextField& field : kTextFields) {
    object[field.name] = QString::fromStdString(unit.*field.member);
  }
  object["identity_command"] =
      unit.identity_command ? QJsonValue(Base64(*unit.identity_command)) : QJsonValue();
  object["elapsed_seconds"] = static_cast<qint64>(unit.elapsed_seconds);
  object["transcript"] = Base64(unit.transcript);
  if (!reason.empty()) {
    object["reason"] = QString::fromStdString(reason);
  }
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

// A whole entry, or nothing for a line cut short or otherwise damaged.
std::optional<UnitJournal::Entry> EntryOf(const std::string& line) {
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
  const QJsonObject object = document.object();
  if (!document.isObject() || !object["transcript"].isString() ||
      !object["elapsed_seconds"].isDouble()) {
    return std::nullopt;
  }
  UnitJournal::Entry entry;
  for (const TextField& field : kTextFields) {
    if (!object[field.name].isString()) {
      return std::nullopt;
    }
    entry.unit.*field.member = object[field.name].toString().toStdString();
  }
  if (object["identity_command"].isString()) {
    entry.unit.identity_command = FromBase64(object["identity_command"]);
  }
  entry.unit.elapsed_seconds = object["elapsed_seconds"].toInteger();
  entry.unit.transcript = FromBase64(object["transcript"]);
  entry.reason = object["reason"].toString().toStdString();
  return entry;
}

}  // namespace

bool UnitJournal::Append(const UnitRecord& unit, const std::string& reason, std::string& error) {
  return AppendToFile(path_, Line(unit, reason), true, error);
}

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
  if (file.bad()) {
    error = "cannot read " + path_;
    return false;
  }
  return true;
}

std::size_t UnitJournal::Count() const {
  std::ifstream file(PathOf(path_), std::ios::binary);
  std::size_t lines = 0;
  char block[65536];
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
  if (failure) {
    error = "cannot remove " + path_ + ": " + failure.message();
    return false;
  }
  return true;
}

}  // namespace record
