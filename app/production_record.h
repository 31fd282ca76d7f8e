#pragma once

#include <memory>

#include "record/record_settings.h"

namespace record {
class Forwarder;
class RecordWriter;
class UnitRecorder;
}  // namespace record
namespace ui {
class TForm_vexlo;
}

namespace app {

// The production record of this station, as the settings file asks: it follows the window's
// units, writes them off the UI thread and, where a central database is named, forwards them
// there; its trouble shows in the window's status bar.
class ProductionRecord {
 public:
  ProductionRecord(ui::TForm_vexlo& window, const record::RecordSettings& settings);
  // Writes what is still waiting (briefly, when the database is away) and lets go of the window.
  ~ProductionRecord();

 private:
  enum Source { kSettings, kWriter, kForwarder };
  // Called on any thread; the window shows the first trouble there is, on its own thread.
  void Trouble(Source source, const std::string& trouble);

  ui::TForm_vexlo& window_;
  std::string troubles_[3];  // touched on the UI thread only
  std::unique_ptr<record::Forwarder> forwarder_;
  std::unique_ptr<record::RecordWriter> writer_;
  std::unique_ptr<record::UnitRecorder> recorder_;
};

}  // namespace app
