#include "record/forwarder.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "record/central_store.h"
#include "record/files.h"
#include "record/record_store.h"

namespace record {

namespace {

// With nothing to send, the station's database is looked at again this often anyway.
constexpr std::chrono::seconds kIdleRound{30};
// A lock on the station's database (the writer's) is waited for this long, so that the close
// is never held up for long.
constexpr int kStationLockWait = 500;

Trouble CentralTrouble(const std::string& what, const std::string& error) {
  std::string first = FirstLine(error);
  if (first.starts_with("ERROR:")) {
    first.erase(0, first.find_first_not_of(' ', 6));
  }
  std::string detail = what + ": " + error;
  if (error.find("does not exist") != std::string::npos) {
    detail += "\nThe central table is made once by its owner: qrmx770_record --central "
              "CONNINFO init.";
  }
  return {"central: " + first, detail};
}

}  // namespace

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
        return;
      }
      poked_ = false;
    }
    if (SendWaiting()) {
      wait = first_wait_;
      std::unique_lock lock(mutex_);
      woken_.wait_for(lock, kIdleRound, [this] { return stopping_ || poked_; });
    } else {
      Sleep(wait);
      wait = std::min(wait * 2, longest_wait_);
    }
  }
}

void Forwarder::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  woken_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

bool Forwarder::SendWaiting() {
  const auto report = [this](const Trouble& trouble) {
    if (!stopping_) {
      trouble_.Report(trouble);  // a failure because of the close is no trouble
    }
  };
  std::error_code ignored;
  if (!std::filesystem::exists(PathOf(database_), ignored)) {
    report({});
    return true;  // no unit recorded yet; the writer tells of a database it cannot make
  }
  StoreError opened;
  std::unique_ptr<RecordStore> station =
      RecordStore::Open(database_, RecordStore::Mode::kExisting, opened);
  if (!station) {
    report(CentralTrouble("cannot read the station's record", opened.message));
    return false;
  }
  station->WaitForLocks(kStationLockWait);
  const CentralOptions options{.read_only = false, .cancel = &stopping_};
  std::unique_ptr<CentralStore> central;
  std::string error;
  while (true) {
    const std::optional<std::vector<UnitRecord>> waiting =
        station->Unforwarded(kBatch, kBatchBytes, error);
    if (!waiting) {
      report(CentralTrouble("cannot read the station's record", error));
      return false;
    }
    if (waiting->empty()) {
      report({});
      return true;
    }
    if (!central && !(central = CentralStore::Connect(conninfo_, options, error))) {
      report(CentralTrouble("cannot reach the central database", error));
      return false;
    }
    if (!central->Send(*waiting, error)) {
      report(CentralTrouble("the central database did not take the units", error));
      return false;
    }
    std::vector<std::string> ids;
    for (const UnitRecord& unit : *waiting) {
      ids.push_back(unit.id);
    }
    if (!station->MarkForwarded(ids, error)) {
      report(CentralTrouble("cannot mark units sent in the station's record", error));
      return false;
    }
    std::lock_guard lock(mutex_);
    sent_ += static_cast<long>(ids.size());
  }
}

}  // namespace record
