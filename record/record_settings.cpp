#include "record/record_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>

namespace record {

RecordSettings ReadRecordSettings(const QString& settings_file) {
  QSettings file(settings_file, QSettings::IniFormat);
  file.beginGroup("record");
  RecordSettings settings;
  settings.enabled = file.value("enabled", true).toBool();
  // A relative path is taken from the settings file's folder, the program's.
  const QString database = file.value("database").toString();
  settings.database =
      database.isEmpty()
          ? DefaultDatabasePath()
          : QDir(QFileInfo(settings_file).absolutePath()).absoluteFilePath(database).toStdString();
  settings.station = file.value("station", QSysInfo::machineHostName()).toString().toStdString();
  const QString central = file.value("central").toString();
  static const QRegularExpression password(R"((^|\s)password\s*=|://[^/@]*:[^/@]*@)");
  if (password.match(central).hasMatch()) {
    settings.problem = "central database: put its password in PostgreSQL's password file";
  } else {
    settings.central = central.toStdString();
  }
  return settings;
}

QString SettingsFileBesideProgram() {
  return QDir(QCoreApplication::applicationDirPath()).filePath("qrmx770_upgrade.ini");
}

std::string DefaultDatabasePath() {
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/qrmx770";
  return QDir(folder).filePath("record.sqlite").toStdString();
}

}  // namespace record
