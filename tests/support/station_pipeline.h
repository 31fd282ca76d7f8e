#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "line/forwarder.h"
#include "line/station_state.h"
#include "record/record_writer.h"
#include "record/unit_recorder.h"

// A station as the tool runs it: the run's unit events go to its state and its recorder, its
// units to its writer (record.sqlite and a journal in `folder`) and its forwarder, its state to
// the forwarder. The forwarder waits 100 ms after a failure, up to 400 ms. The run's texts are
// taken as UTF-8, or converted by `to_utf8` as the tool converts its code page's.
class StationPipeline {
 public:
  StationPipeline(const std::string& name, const std::string& folder, const std::string& conninfo,
                  const line::StationStateTracker::ToUtf8& to_utf8 = {})
      : forwarder_(folder + "/record.sqlite", conninfo, {}, std::chrono::milliseconds(100),
                   std::chrono::milliseconds(400)),
        writer_({folder + "/record.sqlite", folder + "/journal"},
                {.trouble = {}, .log = {}, .written = [this] { forwarder_.Poke(); }}),
        recorder_(
            name, [this](record::UnitRecord unit) { writer_.Write(std::move(unit)); }, to_utf8),
        state_(
            {.station = name, .tool_version = "1.2"}, recorder_,
            [this](const line::StationState& state) { forwarder_.UpdateState(state); }, {},
            to_utf8) {}

  run::UnitEvents& run() { return state_; }
  long sent() { return forwarder_.Sent(); }

 private:
  line::Forwarder forwarder_;
  record::RecordWriter writer_;
  record::UnitRecorder recorder_;
  line::StationStateTracker state_;
};
