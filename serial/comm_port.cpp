/*
 * Runs an open serial line on two threads: the reader emits what the device cuts into chunks, the
 * writer sends the blocks that Write queues. The mutex guards the queue and the stop flag, but not
 * the device pointer, so Open, Close and Write must be called from one thread.
 */
#include "serial/comm_port.h"

#include <array>
#include <system_error>

#include "run/receive_path.h"
#include "serial/line_device.h"

namespace serial {

CommPort::CommPort(QObject* parent) : QObject(parent) {}

CommPort::~CommPort() {
  Close();
}

bool CommPort::Open(const std::string& name, int baud_rate, OpenError& error) {
  Close();
  device_ = LineDevice::Open(name, baud_rate, error);
  if (!device_) {
    return false;
  }
  // Needs no lock: no reader or writer thread exists at this point. A flag left true by Close
  // would end the new writer at once.
  stopping_ = false;
  outgoing_.clear();
  try {
    reader_ = std::thread(&CommPort::ReadLoop, this);
  } catch (const std::system_error&) {
    device_.reset();
    error = OpenError::kNoReadThread;
    return false;
  }
  try {
    writer_ = std::thread(&CommPort::WriteLoop, this);
  } catch (const std::system_error&) {
    // The reader is already running and must be cancelled and joined; the writer never started, so
    // Close skips its join.
    Close();
    error = OpenError::kNoWriteThread;
    return false;
  }
  return true;
}

void CommPort::Close() {
  if (!device_) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the writer cannot miss the wake-up between testing the flag and going
    // to sleep.
    stopping_ = true;
    outgoing_.clear();
  }
  outgoing_ready_.notify_all();
  // Must come before the joins, since a read on a quiet line has no time limit. The device is
  // released only after them, because both loops still use it.
  device_->Cancel();
  device_->Purge();
  if (reader_.joinable()) {
    reader_.join();
  }
  if (writer_.joinable()) {
    writer_.join();
  }
  device_.reset();
}

bool CommPort::Write(const char* data, std::size_t length) {
  if (!device_ || length == 0) {
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    outgoing_.emplace_back(data, length);
  }
  outgoing_ready_.notify_one();
  return true;
}

void CommPort::ReadLoop() {
  std::array<char, run::kMaxChunk> buffer;
  while (true) {
    const LineDevice::ReadResult result = device_->ReadChunk(buffer.data(), buffer.size());
    if (result.cancelled) {
      return;  // closing: what was read of an unfinished chunk is discarded
    }
    if (result.count > 0) {
      emit ReceiveData(QByteArray(buffer.data(), static_cast<qsizetype>(result.count)));
    }
    if (result.lost) {
      emit LineLost();
      return;  // the line went away: silence until the port is closed
    }
  }
}

void CommPort::WriteLoop() {
  while (true) {
    std::string block;
    {
      std::unique_lock lock(mutex_);
      outgoing_ready_.wait(lock, [this] { return stopping_ || !outgoing_.empty(); });
      if (stopping_) {
        return;
      }
      // Moved out so that the lock is free during the slow send and Write does not wait for the
      // line.
      block = std::move(outgoing_.front());
      outgoing_.pop_front();
    }
    // A failed write means the line went away; later blocks go nowhere, as on a dead line.
    device_->WriteAll(block.data(), block.size());
  }
}

}  // namespace serial
