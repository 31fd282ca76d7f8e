/*
 * Connects the run's unit events to the record on disk and, when a line is set, to the line's
 * database, and gathers the troubles of all sources into one notice. Events go to the tracker,
 * which is given the recorder, or without a line to the recorder itself. The recorder passes units
 * to the writer, which pokes the forwarder once they are written.
 */
#include "app/production_record.h"

#include <QMetaObject>

#include "line/forwarder.h"
#include "line/station_state.h"
#include "record/files.h"
#include "record/record_writer.h"
#include "record/unit_recorder.h"
#include "run/run_record.h"
#include "ui/code_page.h"
#include "ui/main_window.h"

namespace app {

namespace {

// Indexed by Source in Trouble, so the order must follow that enum's.
constexpr const char* kSourceNames[] = {"record", "settings", "line"};

std::string CodePageToUtf8(std::string_view text) {
  return ui::FromCodePage(std::string(text)).toStdString();
}

}  // namespace

// The notice names the first problem in brief; the tool tip and the log have them all.
record::Trouble SettingsTrouble(const std::vector<record::SettingsProblem>& problems) {
  // Needs at least one problem, which the constructor checks before it calls.
  record::Trouble trouble{"settings: " + problems.front().brief, "qrmx770_upgrade.ini:"};
  for (const record::SettingsProblem& problem : problems) {
    trouble.detail += "\n" + problem.whole;
  }
  return trouble;
}

namespace {

std::vector<std::string> LogPlaces(const record::RecordSettings& settings) {
  const std::filesystem::path database = record::PathOf(settings.database);
  return {record::Utf8Of(database.parent_path() / "record.log"),
          record::Utf8Of(record::PathOf(settings.journal_folder) / "record.log")};
}

}  // namespace

ProductionRecord::ProductionRecord(run::RunRecord& run, ui::TForm_vexlo& window,
                                   const record::RecordSettings& settings)
    : run_(run), window_(window), log_(LogPlaces(settings)) {
  Show();
  if (!settings.problems.empty()) {
    Trouble(kSettings, SettingsTrouble(settings.problems));
  }
  // Problems with the settings are reported even with recording off; then nothing below is made
  // and no events are taken.
  if (!settings.enabled) {
    return;
  }
  // Without a line the forwarder stays null, which the writer's listener and TellTheLine test for.
  if (!settings.line.empty()) {
    forwarder_ = std::make_unique<line::Forwarder>(
        settings.database, settings.line,
        [this](const record::Trouble& trouble) { Trouble(kForwarder, trouble); });
  }
  writer_ = std::make_unique<record::RecordWriter>(
      record::RecordWriter::Places{settings.database, settings.journal_folder},
      record::RecordWriter::Listeners{
          .trouble = [this](const record::Trouble& trouble) { Trouble(kWriter, trouble); },
          .log = [this](const std::string& line) { log_.Write(line); },
          .written =
              [this] {
                if (forwarder_) {
                  forwarder_->Poke();
                }
              }});
  recorder_ = std::make_unique<record::UnitRecorder>(
      settings.station, [this](record::UnitRecord unit) { writer_->Write(std::move(unit)); },
      CodePageToUtf8);
  if (forwarder_) {
    tracker_ = std::make_unique<line::StationStateTracker>(
        line::StationState{.station = settings.station, .tool_version = QRMX_TOOL_VERSION},
        *recorder_, [this](const line::StationState&) { TellTheLine(); },
        line::StationStateTracker::Today{}, CodePageToUtf8);
    // Sends a first state without waiting for a change. A settings trouble queued above is not in
    // it yet; Show tells the line again once the notice changes.
    TellTheLine();
  }
  // The cast gives both branches one pointer type.
  run_.Events = tracker_ ? static_cast<run::UnitEvents*>(tracker_.get()) : recorder_.get();
  // At a shutdown the system may end the process as soon as the window has closed: the unit
  // that the close ended is put on the disk first.
  QObject::connect(&window_, &ui::TForm_vexlo::WindowClosed, &ui_thread_,
                   [this] { writer_->WaitUntilKept(std::chrono::seconds(2)); });
}

ProductionRecord::~ProductionRecord() {
  // The members are destroyed after this body, and an event arriving by then would reach a tracker
  // or recorder that no longer exists.
  run_.Events = nullptr;
}

void ProductionRecord::Trouble(Source source, const record::Trouble& trouble) {
  // An empty notice means that this source's trouble is over. The log is written at once, in the
  // thread that reports.
  log_.Write(trouble.notice.empty() ? std::string(kSourceNames[source]) + ": all well again"
                                    : trouble.detail);
  // Queued, so that troubles_ and the window are touched in ui_thread_'s thread, whichever thread
  // reports. Qt drops a call still waiting when ui_thread_ is destroyed.
  QMetaObject::invokeMethod(
      &ui_thread_,
      [this, source, trouble] {
        troubles_[source] = trouble;
        Show();
      },
      Qt::QueuedConnection);
}

// Every trouble there is, the worst first: the panel shows what fits, the tool tip the rest.
void ProductionRecord::Show() {
  std::string notice;
  std::string detail;
  for (const record::Trouble& trouble : troubles_) {
    if (!trouble.notice.empty()) {
      notice += (notice.empty() ? "" : "  |  ") + trouble.notice;
      detail += (detail.empty() ? "" : "\n\n") + trouble.detail;
    }
  }
  window_.ShowRecordTrouble(QString::fromStdString(notice), QString::fromStdString(detail));
  // The window is refreshed on every call, the line told only when the notice differs from the
  // last.
  if (notice != notice_) {
    notice_ = notice;
    TellTheLine();
  }
}

void ProductionRecord::TellTheLine() {
  if (forwarder_ && tracker_) {
    // A copy, so the notice is added without changing the tracker's own state.
    line::StationState state = tracker_->state();
    state.trouble = notice_;
    forwarder_->UpdateState(std::move(state));
  }
}

}  // namespace app
