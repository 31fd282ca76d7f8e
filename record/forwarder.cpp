#include "record/forwarder.h"

#include <algorithm>
#include <memory>

#include "record/central_store.h"
#include "record/record_store.h"

namespace record {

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
  woken_.wait_for(lock, duration, [this] { return stopping_; });
}

bool Forwarder::SendWaiting() {
  std::string error;
  std::unique_ptr<RecordStore> station = RecordStore::Open(database_, false, error);
  if (!station) {
    trouble_.Report("station database: " + error);
    return false;
  }
  std::unique_ptr<CentralStore> central;
  while (true) {
    const std::optional<std::vector<UnitRecord>> waiting = station->Unforwarded(kBatch, error);
    if (!waiting) {
      trouble_.Report("station database: " + error);
      return false;
    }
    if (waiting->empty()) {
      trouble_.Report("");
      return true;
    }
    if (!central && !(central = CentralStore::Connect(conninfo_, false, error))) {
      trouble_.Report("central database away: " + error);
      return false;
    }
    std::vector<std::string> ids;
    for (const UnitRecord& unit : *waiting) {
      ids.push_back(unit.id);
    }
    if (!central->Send(*waiting, error)) {
      trouble_.Report("central database: " + error);
      return false;
    }
    if (!station->MarkForwarded(ids, error)) {
      trouble_.Report("station database: " + error);
      return false;
    }
    std::lock_guard lock(mutex_);
    sent_ += static_cast<long>(ids.size());
  }
}

}  // namespace record
