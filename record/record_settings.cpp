#include "record/record_settings.h"

#include <QCoreApplication>
#include <QDir>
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
  settings.database = file.value("database", QString::fromStdString(DefaultDatabasePath()))
                          .toString()
                          .toStdString();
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
