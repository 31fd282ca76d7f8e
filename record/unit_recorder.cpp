/*
 * Turns the run's events into one record per unit and hands it to the sink. Following a port or
 * arming opens a unit, later events fill it in, and its end stamps the closing times. With no unit
 * open, those later events are ignored. Only following a port sets the port, so a unit armed
 * before that has a station ending in a bare "/".
 */
#include "record/unit_recorder.h"

#include <QDateTime>
#include <QUuid>
#include <cmath>

namespace record {

namespace {

std::string Now(bool utc) {
  const QDateTime now = QDateTime::currentDateTime();
  // A plain local time would be written without its offset; fixing the offset first makes the text
  // carry it.
  return (utc ? now.toUTC() : now.toOffsetFromUtc(now.offsetFromUtc()))
      .toString(Qt::ISODateWithMs)
      .toStdString();
}

std::string AsItIs(std::string_view text) {
  return std::string(text);
}

const char* EndedBy(run::UnitEnd how) {
  switch (how) {
    case run::UnitEnd::Verdict:
      return kEndedByVerdict;
    case run::UnitEnd::PortClosed:
      return kEndedByPortClosed;
    case run::UnitEnd::LineLost:
      return kEndedByLineLost;
    case run::UnitEnd::WindowClosed:
      return kEndedByWindowClosed;
    // Leaves the switch for the last return, which also answers for a value outside the
    // enumeration.
    case run::UnitEnd::NewUnit:
      break;
  }
  return kEndedByNewUnit;
}

}  // namespace

UnitRecorder::UnitRecorder(std::string station, Sink sink, ToUtf8 to_utf8, Clock clock)
    : station_(std::move(station)),
      sink_(std::move(sink)),
      to_utf8_(to_utf8 ? std::move(to_utf8) : AsItIs),
      clock_(clock ? std::move(clock) : Now) {}

// Arming that follows before anything is received or written ends this unit in Begin, and Finish
// drops it.
void UnitRecorder::Following(std::string_view port) {
  port_ = to_utf8_(port);
  Begin("", "");
}

void UnitRecorder::Armed(std::string_view mac, std::string_view sn) {
  Begin(to_utf8_(mac), to_utf8_(sn));
}

void UnitRecorder::Begin(std::string mac, std::string sn) {
  if (unit_) {
    Finish(kEndedByNewUnit, 0);  // the run ends a unit before the next begins; never lose one
  }
  unit_.emplace();
  UnitRecord& unit = unit_->record;
  unit.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  unit.station = UnitStation(station_, port_);
  unit.started_utc = clock_(true);
  unit.started_local = clock_(false);
  unit.mac = std::move(mac);
  unit.sn = std::move(sn);
  unit.verdict = "none";
}

void UnitRecorder::Received(std::string_view bytes) {
  if (unit_) {
    unit_->transcript.Append(bytes);
  }
}

void UnitRecorder::WroteIdentity(std::string_view command, std::string_view mac,
                                 std::string_view sn) {
  if (unit_) {
    unit_->record.identity_command.emplace(command);
    unit_->record.mac = to_utf8_(mac);  // what went into the unit, even if a new scan changed it
    unit_->record.sn = to_utf8_(sn);
  }
}

void UnitRecorder::Listed(std::string_view message) {
  if (!unit_) {
    return;
  }
  std::string& errors = unit_->record.errors;
  const std::string line = to_utf8_(message) + "\n";
  // Whole lines only: after 65,530 bytes, a 5-byte message and its newline just fit in 65,536; a
  // longer one is counted instead.
  if (errors.size() + line.size() <= kKeptErrors) {
    errors += line;
  } else {
    ++unit_->errors_not_kept;
  }
}

void UnitRecorder::Counted(run::Verdict verdict) {
  if (unit_ && unit_->record.verdict != "FAIL") {
    unit_->record.verdict = verdict == run::Verdict::Pass ? "PASS" : "FAIL";  // FAIL stays FAIL
  }
}

void UnitRecorder::Ended(run::UnitEnd how, double elapsed_days) {
  Finish(EndedBy(how), elapsed_days);
}

void UnitRecorder::Finish(const char* ended_by, double elapsed_days) {
  if (!unit_) {
    return;
  }
  // Taken out before the sink runs, so that a sink calling back here finds no unit to finish
  // twice.
  Unit unit = std::move(*unit_);
  unit_.reset();
  // Listed messages or a verdict alone do not keep a unit.
  if (unit.transcript.empty() && !unit.record.identity_command) {
    return;  // nothing happened
  }
  UnitRecord& record = unit.record;
  if (unit.errors_not_kept > 0) {
    record.errors.append("(")
        .append(std::to_string(unit.errors_not_kept))
        .append(" more messages not kept)\n");
  }
  record.transcript = unit.transcript.Text();
  record.ended_by = ended_by;
  record.ended_utc = clock_(true);
  record.ended_local = clock_(false);
  // Days to the nearest second: 0.001 days is 86.4 seconds, kept as 86.
  record.elapsed_seconds = std::llround(elapsed_days * 86400.0);
  sink_(std::move(record));
}

}  // namespace record
