/*
 * Starts the operator's program, unless a running copy is found: then that copy comes to the front
 * and this start ends before Qt is set up.
 */
#include <QApplication>

#include "app/instance_guard.h"
#include "app/production_record.h"
#include "line/line_settings.h"
#include "run/run_record.h"
#include "ui/main_window.h"
#include "ui/qt_translations.h"

int main(int argc, char* argv[]) {
  if (app::BringRunningInstanceToFront()) {
    return 0;
  }
  QApplication application(argc, argv);
  app::PrepareApplication(application);
  ui::LoadQtTranslations(application);
  // Declared before production_record, which uses both and so must be destroyed first.
  run::RunRecord run_record;
  ui::TForm_vexlo window(run_record);
  record::RecordSettings settings = record::ReadRecordSettings(record::SettingsFileBesideProgram());
  line::CheckLineSetting(settings);
  app::ProductionRecord production_record(run_record, window, settings);
  app::RegisterMainWindow(window);
  window.show();
  return application.exec();
}
