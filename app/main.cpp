#include <QApplication>

#include "app/instance_guard.h"
#include "run/run_record.h"
#include "ui/main_window.h"

int main(int argc, char* argv[]) {
  if (app::BringRunningInstanceToFront()) {
    return 0;
  }
  QApplication application(argc, argv);
  app::PrepareApplication(application);
  run::RunRecord record;
  ui::TForm_vexlo window(record);
  app::RegisterMainWindow(window);
  window.show();
  return application.exec();
}
