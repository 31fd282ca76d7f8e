#include "app/production_record.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include "record/record_writer.h"
#include "record/unit_recorder.h"
#include "ui/main_window.h"

namespace app {

ProductionRecord::ProductionRecord(ui::TForm_vexlo& window, const record::RecordSettings& settings)
    : window_(window) {
  if (!settings.problem.empty()) {
    window_.ShowRecordTrouble(QString::fromStdString(settings.problem));
  }
  if (!settings.enabled) {
    return;
  }
  // The folder of the default place is made on first use; a folder that cannot be made now (a
  // drive not there) is waited for.
  QDir().mkpath(QFileInfo(QString::fromStdString(settings.database)).absolutePath());
  QPointer<ui::TForm_vexlo> shown(&window_);
  writer_ = std::make_unique<record::RecordWriter>(
      settings.database, [shown](const std::string& trouble) {
        QMetaObject::invokeMethod(
            shown.data(),
            [shown, text = QString::fromStdString(trouble)] {
              if (shown) {
                shown->ShowRecordTrouble(text);
              }
            },
            Qt::QueuedConnection);
      });
  recorder_ = std::make_unique<record::UnitRecorder>(
      settings.station, [this](record::UnitRecord unit) { writer_->Write(std::move(unit)); });
  window_.AttachRecorder(recorder_.get());
}

ProductionRecord::~ProductionRecord() {
  window_.AttachRecorder(nullptr);
}

}  // namespace app
