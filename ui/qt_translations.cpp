/*
 * Tries the folders in order and stops at the first qtbase translation that loads, so a call
 * installs at most one translator.
 */
#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace ui {

QTranslator* LoadQtTranslations(QCoreApplication& application, const QLocale& locale) {
  const QString beside_program = QDir(QCoreApplication::applicationDirPath()).filePath("translations");
  for (const QString& folder :
       {beside_program, QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
    auto* translator = new QTranslator(&application);
    if (translator->load(locale, "qtbase", "_", folder)) {
      QCoreApplication::installTranslator(translator);
      return translator;
    }
    // Without this, the failed attempt would live on as a child of the application.
    delete translator;
  }
  return nullptr;
}

}  // namespace ui
