#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "serial/open_error.h"

namespace serial {

// The platform's serial device, opened with the tool's fixed line settings: the given rate,
// 8 data bits, no parity, 1 stop bit, no flow control of any kind, DTR and RTS raised, every
// byte passed through unchanged.
class LineDevice {
 public:
  struct ReadResult {
    std::size_t count = 0;   // bytes of the completed chunk
    bool cancelled = false;  // Cancel() was called; the bytes, if any, are to be dropped
    bool lost = false;       // the line went away (adapter unplugged); nothing more will come
  };

  // Opens the named device; on failure returns null and says why.
  static std::unique_ptr<LineDevice> Open(const std::string& name, int baud_rate, OpenError& error);

  virtual ~LineDevice() = default;

  // Blocks until a chunk is complete: at least one byte, ended by more than 100 ms of quiet
  // line after a byte or by `capacity` bytes. Reads never take more than `capacity` bytes from
  // the system, so a longer burst stays queued for the next chunk.
  virtual ReadResult ReadChunk(char* buffer, std::size_t capacity) = 0;

  // Sends all bytes; false when cancelled or the line failed.
  virtual bool WriteAll(const char* data, std::size_t length) = 0;

  // Wakes every blocked ReadChunk and WriteAll for good; callable from any thread.
  virtual void Cancel() = 0;

  // Discards input and output still pending in the driver.
  virtual void Purge() = 0;
};

// How long the line must stay quiet after a byte to end a chunk, in milliseconds.
inline constexpr int kQuietLineMs = 100;

}  // namespace serial
