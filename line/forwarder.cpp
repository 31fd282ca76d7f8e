#include "line/forwarder.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "line/line_schema.h"
#include "line/line_store.h"
#include "record/files.h"
#include "record/station_store.h"

namespace line {

using record::FirstLine;
using record::PathOf;
using record::StationStore;
using record::StoreError;
using record::Trouble;
using record::UnitRecord;

namespace {

// With nothing to send, the station's database is looked at again this often anyway.
constexpr std::chrono::seconds kIdleRound{30};
// A lock on the station's database (the writer's) is waited for this long, so that the close
// is never held up for long.
constexpr int kStationLockWait = 500;

// What libpq or the server says when forwarding fails, by a part of its message, in the few
// words the notice panel has room for.
struct Cause {
  std::string_view says;
  const char* brief;
};
constexpr std::array<Cause, 19> kCauses = {{
    {"row-level security", "not this station's role"},
    {"may not write the state", "not this station's role"},
    {"certificate verify failed", "certificate not trusted"},
    {"does not match host name", "certificate of another host"},
    {"root certificate file", "no root certificate"},
    {"certificate", "certificate refused"},
    {"no answer from the server in time", "no answer"},
    {"timeout expired", "no answer"},
    {"could not translate host name", "unknown host"},
    {"Connection refused", "connection refused"},
    {"No route to host", "server unreachable"},
    {"Network is unreachable", "server unreachable"},
    {"authentication failed", "login refused"},
    {"no password supplied", "login refused"},
    {"no pg_hba.conf entry", "login refused"},
    {"permission denied", "no right to add units"},
    {"relation \"units\" does not exist", "no table of units"},
    {"server closed the connection", "connection lost"},
    {"SSL", "TLS failed"},
}};

std::string Brief(const std::string& error) {
  for (const Cause& cause : kCauses) {
    if (error.find(cause.says) != std::string::npos) {
      return cause.brief;
    }
  }
  if (error.find("database \"") != std::string::npos &&
      error.find("does not exist") != std::string::npos) {
    return "no such database";
  }
  if (error.find("role \"") != std::string::npos &&
      error.find("does not exist") != std::string::npos) {
    return "no such user";
  }
  return "units not sent";
}

// The server's reason for refusing a unit: the first line of its message, without "ERROR:".
std::string Reason(const std::string& error) {
  std::string reason = FirstLine(error);
  if (reason.starts_with("ERROR:")) {
    reason.erase(0, reason.find_first_not_of(' ', 6));
  }
  return reason;
}

std::string Units(int count) {
  return std::to_string(count) + (count == 1 ? " unit" : " units");
}

}  // namespace

Trouble ForwardingTrouble(const std::string& what, const std::string& error) {
  std::string detail = what + ": " + error;
  if (error.find("relation \"units\" does not exist") != std::string::npos) {
    detail +=
        "\nThe line's tables are made once by their owner: qrmx770_record --line "
        "CONNINFO init.";
  }
  if (Brief(error) == "not this station's role") {
    detail +=
        "\nThe line's database takes units and state only as the stations the owner gave "
        "this role: INSERT INTO station_roles VALUES ('ROLE', 'STATION'), as the line's "
        "set-up shows (docs/line.md).";
  }
  const bool station = what.find("station's record") != std::string::npos;
  return {"line: " + (station ? std::string("station's record unreadable") : Brief(error)), detail};
}

Trouble LineVersionTrouble(int version, int needed) {
  if (version == 0) {
    return ForwardingTrouble("the line's database has no tables",
                             "relation \"units\" does not exist");
  }
  return {"line: database needs init",
          "The line's database is of version " + std::to_string(version) + ", this station's " +
              std::to_string(needed) +
              ": its owner brings it up to date with qrmx770_record --line CONNINFO init. "
              "Meanwhile the units wait at the station."};
}

Trouble LineRefusalTrouble(int refused) {
  if (refused == 0) {
    return {};
  }
  return {"line: " + Units(refused) + " refused",
          "The line's database refused " + Units(refused) +
              " for what they hold; they stay in the station's record, and the rest went on. "
              "qrmx770_record refused lists them with the server's reasons."};
}

Trouble StateRefusalTrouble(const std::string& error) {
  return {"line: station's state refused",
          "The line's database refused this station's state for what it holds: " + Reason(error) +
              "\nThe units go on; the state goes again with the next change."};
}

Forwarder::Forwarder(std::string database, std::string conninfo, TroubleListener trouble,
                     std::chrono::milliseconds first_wait, std::chrono::milliseconds longest_wait)
    : database_(std::move(database)),
      conninfo_(std::move(conninfo)),
      first_wait_(first_wait),
      longest_wait_(longest_wait),
      trouble_(std::move(trouble)),
      thread_(&Forwarder::Loop, this) {}

Forwarder::~Forwarder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  woken_.notify_all();
  thread_.join();
}

void Forwarder::UpdateState(StationState state) {
  {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
    state_changed_ = true;
  }
  woken_.notify_all();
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
      const auto idle = std::chrono::steady_clock::now() + kIdleRound;
      std::unique_lock lock(mutex_);
      while (!stopping_ && !poked_) {
        const auto due = NextDue(idle);
        if (std::chrono::steady_clock::now() >= due) {
          break;
        }
        woken_.wait_until(lock, due);
      }
    } else {
      Sleep(wait);
      wait = std::min(wait * 2, longest_wait_);
    }
  }
  line_.reset();
}

std::chrono::steady_clock::time_point Forwarder::NextDue(
    std::chrono::steady_clock::time_point idle) const {
  if (!state_) {
    return idle;
  }
  return std::min(
      {idle, state_sent_at_ + kHeartbeat, state_changed_ ? state_sent_at_ + kStateEvery : idle});
}

void Forwarder::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  woken_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void Forwarder::Report(const Trouble& trouble) {
  if (!stopping_) {
    trouble_.Report(trouble);  // a failure because of the close is no trouble
  }
}

// Connects when there is no connection (at the start too, so that a server that cannot be
// reached shows at once), then sends what waits.
bool Forwarder::Round() {
  std::string error;
  const bool fresh = !line_;
  if (fresh &&
      !(line_ = LineStore::Connect(conninfo_, {.read_only = false, .cancel = &stopping_}, error))) {
    Report(ForwardingTrouble("cannot reach the line's database", error));
    return false;
  }
  if (fresh) {
    // Units go only to tables of this station's version or a later one: an older line's
    // database waits for its owner's init, and the units wait here.
    const std::optional<int> version = line_->SchemaVersion(error);
    const int needed = static_cast<int>(LineMigrations().size());
    if (!version || *version < needed) {
      Report(version ? LineVersionTrouble(*version, needed)
                     : ForwardingTrouble("cannot reach the line's database", error));
      line_.reset();
      return false;
    }
  }
  std::error_code ignored;
  if (!std::filesystem::exists(PathOf(database_), ignored)) {
    // No unit recorded yet; the writer tells of a database it cannot make.
    if (!SendStateIfDue(nullptr, error)) {
      return StateNotTaken(fresh, error);
    }
    Report(state_refused_);
    return true;
  }
  StoreError opened;
  std::unique_ptr<StationStore> station =
      StationStore::Open(database_, StationStore::Mode::kExisting, opened);
  if (!station) {
    Report(ForwardingTrouble("cannot read the station's record", opened.message));
    return false;
  }
  station->WaitForLocks(kStationLockWait);
  // The state goes first, so that the line sees what waits here while it is being sent.
  if (!SendStateIfDue(station.get(), error)) {
    return StateNotTaken(fresh, error);
  }
  const long sent_before = Sent();
  switch (SendWaiting(*station, error)) {
    case Outcome::kDone:
      if (Sent() != sent_before) {
        WaitingChanged();
      }
      Report(state_refused_.notice.empty() ? RefusalTrouble(*station) : state_refused_);
      return true;
    case Outcome::kStationFailed:
      Report(ForwardingTrouble("cannot read or mark the station's record", error));
      return false;
    case Outcome::kLineFailed:
      line_.reset();  // a connection that failed is made anew
      if (!fresh && !stopping_) {
        return Round();  // it may have gone while idle: one more try on a new one at once
      }
      Report(ForwardingTrouble("the line's database did not take the units", error));
      return false;
  }
  return false;
}

// The state did not go: the connection is made anew, and tried once more at once when it was
// an old one (it may have gone while idle).
bool Forwarder::StateNotTaken(bool fresh, const std::string& error) {
  line_.reset();
  if (!fresh && !stopping_) {
    return Round();
  }
  Report(ForwardingTrouble("the line's database did not take the station's state", error));
  return false;
}

void Forwarder::WaitingChanged() {
  std::lock_guard lock(mutex_);
  state_changed_ = state_.has_value();
}

bool Forwarder::SendStateIfDue(StationStore* station, std::string& error) {
  std::optional<StationState> state;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const bool change_due = state_changed_ && now >= state_sent_at_ + kStateEvery;
    if (!state_ || (!change_due && now < state_sent_at_ + kHeartbeat)) {
      return true;
    }
    state = state_;
    state_changed_ = false;
  }
  std::string unread;
  if (station != nullptr) {
    // A record locked for longer than the wait keeps the count it had.
    const std::optional<StationStore::Waiting> waiting = station->WaitingToForward(unread);
    waiting_ = waiting.value_or(waiting_);
  }
  state->waiting = waiting_.count;
  state->waiting_since = waiting_.oldest_started_utc;
  // A state the database refuses for what it holds does not hold up the units: it is said, and
  // tried again with the next change or heartbeat.
  const LineStore::Delivery delivery = line_->SendState(*state, error);
  state_refused_ =
      delivery == LineStore::Delivery::kRefused ? StateRefusalTrouble(error) : Trouble{};
  std::lock_guard lock(mutex_);
  if (delivery == LineStore::Delivery::kFailed) {
    state_changed_ = true;
    return false;
  }
  state_sent_at_ = std::chrono::steady_clock::now();
  return true;
}

// Sends the units that wait, oldest first, a batch at a time. A batch the line's database
// refuses is sent again unit by unit: each unit it takes is marked, each it refuses is set
// aside with the server's reason, and the rest go on.
Forwarder::Outcome Forwarder::SendWaiting(StationStore& station, std::string& error) {
  while (!stopping_) {
    const std::optional<std::vector<UnitRecord>> waiting =
        station.Unforwarded(kBatch, kBatchBytes, error);
    if (!waiting) {
      return Outcome::kStationFailed;
    }
    if (waiting->empty()) {
      return Outcome::kDone;
    }
    const LineStore::Delivery delivery = line_->Send(*waiting, error);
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
      Count(ids.size());
      continue;
    }
    for (const UnitRecord& unit : *waiting) {
      const LineStore::Delivery one = line_->Send({unit}, error);
      if (one == LineStore::Delivery::kFailed) {
        return Outcome::kLineFailed;
      }
      const bool taken = one == LineStore::Delivery::kTaken;
      if (!(taken ? station.MarkForwarded({unit.id}, error)
                  : station.SetAsideRefusedByLine(unit.id, Reason(error), error))) {
        return Outcome::kStationFailed;
      }
      Count(taken ? 1 : 0);
    }
  }
  return Outcome::kDone;
}

void Forwarder::Count(std::size_t sent) {
  std::lock_guard lock(mutex_);
  sent_ += static_cast<long>(sent);
}

Trouble Forwarder::RefusalTrouble(StationStore& station) {
  std::string error;
  return LineRefusalTrouble(station.LineRefusalCount(error).value_or(0));
}

}  // namespace line
