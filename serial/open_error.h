#pragma once

#include <string_view>

namespace serial {

// The ways an open of the serial port can fail.
enum class OpenError {
  kNoDevice,        // no such device, held by another program, or no name (no port listed)
  kNotACommDevice,  // the name opens something that is not a serial device
  kBuffersRefused,  // the driver refused the queue sizes
  kNoEvent,         // no event object (on Linux, no wake-up pipe) could be made
  kNoReadThread,
  kNoWriteThread,
};

// What the operator reads in the error box for each; the texts are the factory's Windows tools'
// own, the trailing blank of the second included.
constexpr std::string_view OpenErrorMessage(OpenError error) {
  switch (error) {
    case OpenError::kNoDevice:
      return "Error opening serial port";
    case OpenError::kNotACommDevice:
      return "File handle is not a comm handle ";
    case OpenError::kBuffersRefused:
      return "Cannot setup comm buffer";
    case OpenError::kNoEvent:
      return "Unable to create event";
    case OpenError::kNoReadThread:
      return "Unable to create read thread";
    case OpenError::kNoWriteThread:
      return "Unable to create write thread";
  }
  return "Error opening serial port";
}

}  // namespace serial
