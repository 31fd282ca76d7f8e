#include "record/forwarder.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string_view>

#include "record/central_store.h"
#include "record/files.h"
#include "record/schema.h"
#include "record/station_store.h"

namespace record {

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
constexpr std::array<Cause, 17> kCauses = {{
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
    detail += "\nThe central table is made once by its owner: qrmx770_record --central "
              "CONNINFO init.";
  }
  const bool station = what.find("station's record") != std::string::npos;
  return {"central: " + (station ? std::string("station's record unreadable") : Brief(error)),
          detail};
}

Trouble CentralVersionTrouble(int version, int needed) {
  if (version == 0) {
    return ForwardingTrouble("the central database has no tables",
                             "relation \"units\" does not exist");
  }
  return {"central: line's database needs init",
          "The line's database is of version " + std::to_string(version) + ", this station's " +
              std::to_string(needed) +
              ": its owner brings it up to date with qrmx770_record --central CONNINFO init. "
              "Meanwhile the units wait at the station."};
}

Trouble CentralRefusalTrouble(int refused) {
  if (refused == 0) {
    return {};
  }
  return {"central: " + Units(refused) + " refused",
          "The line's database refused " + Units(refused) +
              " for what they hold; they stay in the station's record, and the rest went on. "
              "qrmx770_record refused lists them with the server's reasons."};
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
  central_.reset();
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
  const bool fresh = !central_;
  if (fresh && !(central_ = CentralStore::Connect(
                     conninfo_, {.read_only = false, .cancel = &stopping_}, error))) {
    Report(ForwardingTrouble("cannot reach the central database", error));
    return false;
  }
  if (fresh) {
    // Units go only to tables of this station's version or a later one: an older line's
    // database waits for its owner's init, and the units wait here.
    const std::optional<int> version = central_->SchemaVersion(error);
    const int needed = static_cast<int>(CentralMigrations().size());
    if (!version || *version < needed) {
      Report(version ? CentralVersionTrouble(*version, needed)
                     : ForwardingTrouble("cannot reach the central database", error));
      central_.reset();
      return false;
    }
  }
  std::error_code ignored;
  if (!std::filesystem::exists(PathOf(database_), ignored)) {
    Report({});
    return true;  // no unit recorded yet; the writer tells of a database it cannot make
  }
  StoreError opened;
  std::unique_ptr<StationStore> station =
      StationStore::Open(database_, StationStore::Mode::kExisting, opened);
  if (!station) {
    Report(ForwardingTrouble("cannot read the station's record", opened.message));
    return false;
  }
  station->WaitForLocks(kStationLockWait);
  switch (SendWaiting(*station, error)) {
    case Outcome::kDone:
      Report(RefusalTrouble(*station));
      return true;
    case Outcome::kStationFailed:
      Report(ForwardingTrouble("cannot read or mark the station's record", error));
      return false;
    case Outcome::kCentralFailed:
      central_.reset();  // a connection that failed is made anew
      if (!fresh && !stopping_) {
        return Round();  // it may have gone while idle: one more try on a new one at once
      }
      Report(ForwardingTrouble("the central database did not take the units", error));
      return false;
  }
  return false;
}

// Sends the units that wait, oldest first, a batch at a time. A batch the central table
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
    const CentralStore::Delivery delivery = central_->Send(*waiting, error);
    if (delivery == CentralStore::Delivery::kFailed) {
      return Outcome::kCentralFailed;
    }
    if (delivery == CentralStore::Delivery::kTaken) {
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
      const CentralStore::Delivery one = central_->Send({unit}, error);
      if (one == CentralStore::Delivery::kFailed) {
        return Outcome::kCentralFailed;
      }
      const bool taken = one == CentralStore::Delivery::kTaken;
      if (!(taken ? station.MarkForwarded({unit.id}, error)
                  : station.SetAsideCentrally(unit.id, Reason(error), error))) {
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
  return CentralRefusalTrouble(station.CentralRefusalCount(error).value_or(0));
}

}  // namespace record
