#include "record/unit_recorder.h"

#include <QDateTime>
#include <QUuid>
#include <cmath>
#include <string_view>

namespace record {

namespace {

std::string Now(bool utc) {
  const QDateTime now = QDateTime::currentDateTime();
  return (utc ? now.toUTC() : now.toOffsetFromUtc(now.offsetFromUtc()))
      .toString(Qt::ISODateWithMs)
      .toStdString();
}

}  // namespace

UnitRecorder::UnitRecorder(std::string host_name, Sink sink, Clock clock)
    : host_name_(std::move(host_name)), sink_(std::move(sink)), clock_(clock ? clock : Now) {}

void UnitRecorder::PortOpened(const std::string& port) {
  port_ = port;
  if (unit_) {
    unit_->station = host_name_ + "/" + port_;  // armed while the port was closed: still that unit
  } else {
    Begin("", "");
  }
}

void UnitRecorder::Armed(const std::string& mac, const std::string& sn, double elapsed_days) {
  Ended(kEndedByNewUnit, elapsed_days);
  Begin(mac, sn);
}

void UnitRecorder::Begin(const std::string& mac, const std::string& sn) {
  unit_.emplace();
  unit_->id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  unit_->station = host_name_ + "/" + port_;
  unit_->started_utc = clock_(true);
  unit_->started_local = clock_(false);
  unit_->mac = mac;
  unit_->sn = sn;
  unit_->verdict = "none";
}

void UnitRecorder::Received(const char* data, std::size_t length) {
  if (unit_) {
    unit_->transcript.append(data, length);
  }
}

void UnitRecorder::Wrote(const char* data, std::size_t length) {
  if (unit_ && std::string_view(data, length).starts_with("setmac ")) {
    unit_->identity_command.emplace(data, length);
  }
}

void UnitRecorder::Listed(const std::string& message) {
  if (unit_) {
    unit_->errors += message + "\n";
  }
}

void UnitRecorder::Counted(const char* verdict) {
  if (unit_ && unit_->verdict != "FAIL") {
    unit_->verdict = verdict;  // a unit counted FAIL once stays FAIL
  }
}

void UnitRecorder::Ended(const char* ended_by, double elapsed_days) {
  if (!unit_) {
    return;
  }
  UnitRecord unit = std::move(*unit_);
  unit_.reset();
  if (unit.transcript.empty() && !unit.identity_command) {
    return;  // nothing happened
  }
  unit.ended_by = ended_by;
  unit.ended_utc = clock_(true);
  unit.ended_local = clock_(false);
  unit.elapsed_seconds = std::llround(elapsed_days * 86400.0);
  sink_(std::move(unit));
}

}  // namespace record
