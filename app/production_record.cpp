#include "app/production_record.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include "record/forwarder.h"
#include "record/record_writer.h"
#include "record/unit_recorder.h"
#include "ui/main_window.h"

namespace app {

ProductionRecord::ProductionRecord(ui::TForm_vexlo& window, const record::RecordSettings& settings)
    : window_(window) {
  Trouble(kSettings, settings.problem);
  if (!settings.enabled) {
    return;
  }
  // The folder of the default place is made on first use; a folder that cannot be made now (a
  // drive not there) is waited for.
  QDir().mkpath(QFileInfo(QString::fromStdString(settings.database)).absolutePath());
  if (!settings.central.empty()) {
    forwarder_ = std::make_unique<record::Forwarder>(
        settings.database, settings.central,
        [this](const std::string& trouble) { Trouble(kForwarder, trouble); });
  }
  writer_ = std::make_unique<record::RecordWriter>(
      settings.database, [this](const std::string& trouble) { Trouble(kWriter, trouble); },
      std::chrono::seconds(5),
      [this] {
        if (forwarder_) {
          forwarder_->Poke();
        }
      });
  recorder_ = std::make_unique<record::UnitRecorder>(
      settings.station, [this](record::UnitRecord unit) { writer_->Write(std::move(unit)); });
  window_.AttachRecorder(recorder_.get());
}

void ProductionRecord::Trouble(Source source, const std::string& trouble) {
  QPointer<ui::TForm_vexlo> window(&window_);
  QMetaObject::invokeMethod(
      &window_,
      [this, window, source, trouble] {
        if (!window) {
          return;
        }
        troubles_[source] = trouble;
        std::string shown;
        for (const std::string& each : troubles_) {
          if (shown.empty()) {
            shown = each;
          }
        }
        window->ShowRecordTrouble(QString::fromStdString(shown));
      },
      Qt::QueuedConnection);
}

ProductionRecord::~ProductionRecord() {
  window_.AttachRecorder(nullptr);
}

}  // namespace app
