#pragma once

#include <QObject>
#include <array>
#include <memory>

#include "record/record_log.h"
#include "record/record_settings.h"
#include "record/trouble.h"

namespace line {
class Forwarder;
class StationStateTracker;
}  // namespace line
namespace record {
class RecordWriter;
class UnitRecorder;
}  // namespace record
namespace run {
struct RunRecord;
}
namespace ui {
class TForm_vexlo;
}

namespace app {

// The settings file's problems as the notice shows them.
record::Trouble SettingsTrouble(const std::vector<record::SettingsProblem>& problems);

// The production record of this station, as the settings file asks: it listens to the run's
// unit events, writes the units off the UI thread and, where the line's database is named,
// forwards them there with the station's state. Its trouble shows in the window's notice panel,
// the worst first, and goes to the record's log beside the database.
class ProductionRecord {
 public:
  ProductionRecord(run::RunRecord& run, ui::TForm_vexlo& window,
                   const record::RecordSettings& settings);
  // Stops listening, writes what is still in hand (to the journal when the database is away)
  // and drops what the forwarder has in flight.
  ~ProductionRecord();

 private:
  // Where trouble comes from, the worst first.
  enum Source { kWriter, kSettings, kForwarder, kSources };
  // Called on any thread; the window shows it on its own thread.
  void Trouble(Source source, const record::Trouble& trouble);
  void Show();
  // The station's state, with the notice as it shows now, to the line's database.
  void TellTheLine();

  run::RunRecord& run_;
  ui::TForm_vexlo& window_;
  record::RecordLog log_;
  QObject ui_thread_;  // what is posted to it is dropped once it is gone
  std::array<record::Trouble, kSources> troubles_;  // touched on the UI thread only
  std::unique_ptr<line::Forwarder> forwarder_;
  std::unique_ptr<record::RecordWriter> writer_;
  std::unique_ptr<record::UnitRecorder> recorder_;
  std::unique_ptr<line::StationStateTracker> tracker_;  // in front of the recorder
  std::string notice_;  // as the panel shows it; on the UI thread
};

}  // namespace app
