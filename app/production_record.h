#pragma once

#include <memory>

#include "record/record_settings.h"

namespace record {
class RecordWriter;
class UnitRecorder;
}  // namespace record
namespace ui {
class TForm_vexlo;
}

namespace app {

// The production record of this station, as the settings file asks: it follows the window's
// units and writes them off the UI thread; its trouble shows in the window's status bar.
class ProductionRecord {
 public:
  ProductionRecord(ui::TForm_vexlo& window, const record::RecordSettings& settings);
  // Writes what is still waiting (briefly, when the database is away) and lets go of the window.
  ~ProductionRecord();

 private:
  ui::TForm_vexlo& window_;
  std::unique_ptr<record::RecordWriter> writer_;
  std::unique_ptr<record::UnitRecorder> recorder_;
};

}  // namespace app
