#include "record/record_writer.h"

#include "record/record_store.h"

namespace record {

RecordWriter::RecordWriter(std::string path, TroubleListener trouble,
                           std::chrono::milliseconds retry, WrittenListener written)
    : path_(std::move(path)),
      written_listener_(std::move(written)),
      retry_(retry),
      trouble_(std::move(trouble)),
      thread_(&RecordWriter::Loop, this) {}

RecordWriter::~RecordWriter() {
  WaitUntilWritten(std::chrono::seconds(3));
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void RecordWriter::Write(UnitRecord unit) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(unit));
    if (waiting_.size() > kBacklogLimit) {
      waiting_.pop_front();
    }
  }
  changed_.notify_all();
}

bool RecordWriter::WaitUntilWritten(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return waiting_.empty(); });
}

void RecordWriter::Loop() {
  std::unique_ptr<RecordStore> store;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (waiting_.empty()) {
      changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      continue;
    }
    lock.unlock();
    const bool all_written = WriteWaiting(store);
    lock.lock();
    if (!all_written) {
      changed_.wait_for(lock, retry_);  // a new unit or the retry time wakes it
    }
  }
}

// Writes the waiting units, oldest first; false when the database is away.
bool RecordWriter::WriteWaiting(std::unique_ptr<RecordStore>& store) {
  std::string error;
  if (!store) {
    store = RecordStore::Open(path_, false, error);
    if (!store) {
      trouble_.Report("cannot open " + path_ + ": " + error);
      return false;
    }
  }
  while (true) {
    UnitRecord unit;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        break;
      }
      unit = waiting_.front();
    }
    if (!store->Insert(unit, error)) {
      store.reset();  // opened anew next time: the file may have gone or come back
      trouble_.Report("cannot write " + path_ + ": " + error);
      return false;
    }
    {
      std::lock_guard lock(mutex_);
      waiting_.pop_front();
    }
    changed_.notify_all();
    if (written_listener_) {
      written_listener_();
    }
  }
  trouble_.Report("");
  return true;
}

}  // namespace record
