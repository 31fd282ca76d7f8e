// Serial devices through the Win32 communications API. COMMTIMEOUTS gives the quiet-line rule
// directly: with ReadIntervalTimeout = 100 and no total time-outs, a ReadFile of 2048 bytes
// waits for the first byte and returns after 2048 bytes or 100 ms of quiet line.
#include <windows.h>

#include <atomic>

#include "serial/line_device.h"

namespace serial {

namespace {

// Bytes asked of the driver for the input queue and for the output queue.
constexpr DWORD kQueueSize = 4096;

void ApplyLineSettings(HANDLE handle, int baud_rate) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Fields not assigned below keep the values the driver reports here.
  GetCommState(handle, &dcb);
  dcb.BaudRate = static_cast<DWORD>(baud_rate);
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  dcb.XonLim = 500;
  dcb.XoffLim = 500;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  // SetCommState refuses equal XON and XOFF characters, so these two must differ even though
  // software flow control is off.
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.ErrorChar = 0;
  SetCommState(handle, &dcb);  // a rate the driver rejects shows as garbled or no output

  // The total time-outs stay 0, so a read waits for its first byte, and a write for its end,
  // without limit; only a cancel cuts them short.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = kQuietLineMs;
  SetCommTimeouts(handle, &timeouts);
}

// Owns both handles. The reader and the writer thread may each be inside Transfer at once; they
// share only the handles and the flag, as each transfer has its own OVERLAPPED and event.
class Win32Line : public LineDevice {
 public:
  Win32Line(HANDLE handle, HANDLE cancel_event) : handle_(handle), cancel_(cancel_event) {}

  ~Win32Line() override {
    CloseHandle(handle_);
    CloseHandle(cancel_);
  }

  ReadResult ReadChunk(char* buffer, std::size_t capacity) override {
    ReadResult result;
    // One completed read is one chunk. The loop goes round again only when a read brought no
    // bytes, for instance after a line error that was cleared; a failed read that still brought
    // bytes ends it as a chunk.
    while (result.count == 0) {
      DWORD got = 0;
      const Outcome outcome = Transfer(false, buffer, static_cast<DWORD>(capacity), got);
      result.count = got;
      if (outcome == Outcome::kCancelled) {
        result.cancelled = true;
        return result;
      }
      if (outcome == Outcome::kFailed) {
        DWORD errors = 0;
        // Line errors (framing, overrun) are cleared and reading goes on; a device that is
        // gone fails here as well.
        if (!ClearCommError(handle_, &errors, nullptr)) {
          result.lost = true;
          return result;
        }
      }
    }
    return result;
  }

  bool WriteAll(const char* data, std::size_t length) override {
    std::size_t sent = 0;
    while (sent < length) {
      DWORD wrote = 0;
      // Transfer takes one pointer type for both directions; WriteFile only reads through it.
      // After a short write the rest follows: with 100 of 300 bytes sent, the next call starts at
      // data + 100 with length 200.
      if (Transfer(true, const_cast<char*>(data + sent), static_cast<DWORD>(length - sent),
                   wrote) != Outcome::kDone) {
        return false;
      }
      sent += wrote;
    }
    return true;
  }

  void Cancel() override {
    // The flag stops transfers that have not begun, and CancelIoEx ends those under way. The event
    // catches one that passed the flag check but started its I/O after CancelIoEx ran: its wait
    // finds the event already set.
    cancelled_ = true;
    SetEvent(cancel_);
    CancelIoEx(handle_, nullptr);
  }

  void Purge() override {
    PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  }

 private:
  enum class Outcome { kDone, kCancelled, kFailed };

  // One overlapped read or write that can be cancelled from another thread.
  Outcome Transfer(bool writing, char* data, DWORD length, DWORD& done) {
    if (cancelled_) {
      return Outcome::kCancelled;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr) {
      return Outcome::kFailed;
    }
    const BOOL started = writing ? WriteFile(handle_, data, length, nullptr, &overlapped)
                                 : ReadFile(handle_, data, length, nullptr, &overlapped);
    Outcome outcome = Outcome::kDone;
    // ERROR_IO_PENDING is the usual answer of an overlapped call. One that completes at once takes
    // the same branch, as its event is then already set.
    if (!started && GetLastError() != ERROR_IO_PENDING) {
      outcome = Outcome::kFailed;
    } else {
      HANDLE waits[2] = {overlapped.hEvent, cancel_};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(handle_, &overlapped);
        outcome = Outcome::kCancelled;
      }
      // The wait (TRUE) is needed after a cancel too: the driver may use the OVERLAPPED and the
      // buffer until the operation has ended, and both belong to callers' stacks or to this one.
      // It also fills in the byte count.
      if (!GetOverlappedResult(handle_, &overlapped, &done, TRUE) && outcome == Outcome::kDone) {
        outcome = Outcome::kFailed;
      }
    }
    CloseHandle(overlapped.hEvent);
    // The flag outranks the outcome: I/O aborted by Cancel comes back as a failure, which
    // ReadChunk could otherwise report as a lost line.
    return cancelled_ ? Outcome::kCancelled : outcome;
  }

  HANDLE handle_;
  HANDLE cancel_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<LineDevice> LineDevice::Open(const std::string& name, int baud_rate,
                                             OpenError& error) {
  if (name.empty()) {
    error = OpenError::kNoDevice;
    return nullptr;
  }
  // The device namespace reaches COM10 and above as well as COM1 to COM9.
  const std::string path = name.rfind("\\\\.\\", 0) == 0 ? name : "\\\\.\\" + name;
  // Share mode 0 makes a second open of the same port fail. Without the overlapped flag, a waiting
  // read would hold up writes on the same handle.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = OpenError::kNoDevice;
    return nullptr;
  }
  if (GetFileType(handle) != FILE_TYPE_CHAR) {
    CloseHandle(handle);
    error = OpenError::kNotACommDevice;
    return nullptr;
  }
  if (!SetupComm(handle, kQueueSize, kQueueSize)) {
    CloseHandle(handle);
    error = OpenError::kBuffersRefused;
    return nullptr;
  }
  // Manual reset, so one SetEvent releases both threads and stays set for later waits.
  HANDLE cancel_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (cancel_event == nullptr) {
    CloseHandle(handle);
    error = OpenError::kNoEvent;
    return nullptr;
  }
  ApplyLineSettings(handle, baud_rate);
  return std::make_unique<Win32Line>(handle, cancel_event);
}

}  // namespace serial
