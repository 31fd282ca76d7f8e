#include "line/forwarder.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "line/line_schema.h"
#include "line/line_store.h"
#include "line/line_trouble.h"
#include "record/files.h"
#include "record/station_store.h"

namespace line {

using record::PathOf;
using record::StationStore;
using record::StoreError;
using record::Trouble;
using record::UnitRecord;

namespace {

// With nothing to send, the station's database is looked at again this often anyway.
constexpr std::chrono::seconds kIdleRound{30};

}  // namespace

Forwarder::Forwarder(std::string database, std::string conninfo, TroubleListener trouble,
                     std::chrono::milliseconds first_wait, std::chrono::milliseconds longest_wait)
    : database_(std::move(database)),
      conninfo_(std::move(conninfo)),
      first_wait_(first_wait),
      longest_wait_(longest_wait),
      trouble_(std::move(trouble)),
      thread_(&Forwarder::Loop, this),
      state_(database_, conninfo_, [this](const Trouble& trouble) { Report(kState, trouble); }) {}

Forwarder::~Forwarder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  woken_.notify_all();
  thread_.join();
}

void Forwarder::UpdateState(StationState state) {
  state_.Update(std::move(state));
}

void Forwarder::Poke() {
  {
    std::lock_guard lock(mutex_);
    poked_ = true;
  }
  woken_.notify_all();
}

long Forwarder::Sent() {
  std::lock_guard lock(mutex_);
  return sent_;
}

void Forwarder::Loop() {
  std::chrono::milliseconds wait = first_wait_;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        break;
      }
      poked_ = false;
    }
    if (Round()) {
      wait = first_wait_;
      std::unique_lock lock(mutex_);
      woken_.wait_for(lock, kIdleRound, [this] { return stopping_ || poked_; });
    } else {
      Sleep(wait);
      wait = std::min(wait * 2, longest_wait_);
    }
  }
  line_.reset();
}

void Forwarder::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  woken_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

// Each side's trouble once; a cause both sides meet (the server away) is said once.
void Forwarder::Report(Side side, const Trouble& trouble) {
  if (stopping_) {
    return;  // a failure because of the close is no trouble
  }
  std::lock_guard lock(report_mutex_);
  troubles_[side] = trouble;
  Trouble both;
  for (const Trouble& each : troubles_) {
    if (!each.notice.empty() && both.notice.find(each.notice) == std::string::npos) {
      both.notice += (both.notice.empty() ? "" : "  |  ") + each.notice;
      both.detail += (both.detail.empty() ? "" : "\n") + each.detail;
    }
  }
  trouble_.Report(both);
}

// Connects when there is no connection (at the start too, so that a server that cannot be
// reached shows at once), then sends what waits.
bool Forwarder::Round() {
  std::string error;
  const bool fresh = !line_;
  if (fresh) {
    Trouble trouble;
    line_ = LineStore::ConnectAsStation(conninfo_, &stopping_, trouble);
    if (!line_) {
      Report(kUnits, trouble);
      return false;
    }
  }
  std::error_code ignored;
  if (!std::filesystem::exists(PathOf(database_), ignored)) {
    Report(kUnits, {});  // no unit recorded yet; the writer tells of a database it cannot make
    return true;
  }
  StoreError opened;
  std::unique_ptr<StationStore> station =
      StationStore::Open(database_, StationStore::Mode::kExisting, opened);
  if (!station) {
    Report(kUnits, ForwardingTrouble("cannot read the station's record", opened.message));
    return false;
  }
  station->WaitForLocks(StateSender::kRecordLockWait);
  const long sent_before = Sent();
  switch (SendWaiting(*station, error)) {
    case Outcome::kDone:
      if (Sent() != sent_before) {
        state_.RecordChanged();
      }
      Report(kUnits, RefusalTrouble(*station));
      return true;
    case Outcome::kStationFailed:
      Report(kUnits, ForwardingTrouble("cannot read or mark the station's record", error));
      return false;
    case Outcome::kLineFailed:
      line_.reset();  // a connection that failed is made anew
      if (!fresh && !stopping_) {
        return Round();  // it may have gone while idle: one more try on a new one at once
      }
      Report(kUnits, ForwardingTrouble("the line's database did not take the units", error));
      return false;
    case Outcome::kNoStation:
      Report(kUnits, NoStationTrouble(role_));
      return false;
  }
  return false;
}

// Sends the units that wait, oldest first, a batch at a time. A batch the line's database
// refuses is sent again unit by unit: each unit it takes is marked, each it refuses is set
// aside with the server's reason, and the rest go on.
Forwarder::Outcome Forwarder::SendWaiting(StationStore& station, std::string& error) {
  const Outcome word = TakeOwnersWord(station, error);
  if (word != Outcome::kDone) {
    return word;
  }
  while (!stopping_) {
    const std::optional<std::vector<UnitRecord>> waiting =
        station.Unforwarded(kBatch, kBatchBytes, error);
    if (!waiting) {
      return Outcome::kStationFailed;
    }
    if (waiting->empty()) {
      return Outcome::kDone;
    }
    const LineStore::Delivery delivery = line_->Send(AsNamedNow(*waiting), error);
    if (delivery == LineStore::Delivery::kFailed) {
      return Outcome::kLineFailed;
    }
    if (delivery == LineStore::Delivery::kTaken) {
      std::vector<std::string> ids;
      for (const UnitRecord& unit : *waiting) {
        ids.push_back(unit.id);
      }
      if (!station.MarkForwarded(ids, error)) {
        return Outcome::kStationFailed;
      }
      clock_ahead_ = false;
      Count(ids.size());
      continue;
    }
    if (delivery == LineStore::Delivery::kNotItsStation) {
      const std::optional<LineStore::Standing> standing = line_->StationsOfRole(error);
      if (!standing) {
        return Outcome::kLineFailed;
      }
      if (standing->stations.empty()) {
        role_ = standing->role;
        return Outcome::kNoStation;
      }
    }
    const Outcome each = SendOneByOne(station, *waiting, error);
    if (each != Outcome::kDone) {
      return each;
    }
  }
  return Outcome::kDone;
}

// Each unit the server takes is marked, each it refuses is set aside with its reason.
Forwarder::Outcome Forwarder::SendOneByOne(StationStore& station,
                                           const std::vector<UnitRecord>& units,
                                           std::string& error) {
  for (const UnitRecord& unit : units) {
    const LineStore::Delivery one = line_->Send(AsNamedNow({unit}), error);
    if (one == LineStore::Delivery::kFailed) {
      return Outcome::kLineFailed;
    }
    std::string reason = ServerReason(error);
    if (one == LineStore::Delivery::kNotItsStation) {
      const std::optional<LineStore::Standing> standing = line_->StationsOfRole(error);
      if (!standing) {
        return Outcome::kLineFailed;
      }
      reason =
          NotItsStationReason(Renamed(renames_, unit.station), standing->role, standing->stations);
    }
    const bool taken = one == LineStore::Delivery::kTaken;
    clock_ahead_ = !taken && reason.find(kClockAheadCause) != std::string::npos;
    if (!(taken ? station.MarkForwarded({unit.id}, error)
                : station.SetAsideRefusedByLine(unit.id, reason, error))) {
      return Outcome::kStationFailed;
    }
    Count(taken ? 1 : 0);
  }
  return Outcome::kDone;
}

// The names the owner renamed the station from, and the owner's orders on what it set aside,
// carried out in the station's record.
Forwarder::Outcome Forwarder::TakeOwnersWord(StationStore& station, std::string& error) {
  const std::optional<StationRenames> renames = RenamesOfStation(*line_, error);
  const std::optional<std::vector<Order>> orders =
      renames ? OrdersOfStation(*line_, error) : std::nullopt;
  if (!orders) {
    return Outcome::kLineFailed;
  }
  renames_ = *renames;
  return CarryOut(*orders, *line_, station, error) ? Outcome::kDone : Outcome::kStationFailed;
}

std::vector<UnitRecord> Forwarder::AsNamedNow(std::vector<UnitRecord> units) const {
  for (UnitRecord& unit : units) {
    unit.station = Renamed(renames_, unit.station);
  }
  return units;
}

void Forwarder::Count(std::size_t sent) {
  std::lock_guard lock(mutex_);
  sent_ += static_cast<long>(sent);
}

Trouble Forwarder::RefusalTrouble(StationStore& station) {
  std::string error;
  const int refused = station.LineRefusalCount(error).value_or(0);
  return clock_ahead_ ? ClockAheadTrouble(refused) : LineRefusalTrouble(refused);
}

}  // namespace line
