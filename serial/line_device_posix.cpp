// Serial devices through termios. A reader that poll()s with a 100 ms timeout once the first
// byte of a chunk is in gives the quiet-line rule directly; Qt SerialPort has no inter-byte
// timeout and would need a timer-driven cutter on a thread of its own to do the same.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>

#include "serial/line_device.h"

namespace serial {

namespace {

speed_t SpeedFor(int baud_rate) {
  static const std::map<int, speed_t> kSpeeds{
      {110, B110},       {300, B300},       {1200, B1200},    {2400, B2400},   {4800, B4800},
      {9600, B9600},     {19200, B19200},   {38400, B38400},  {57600, B57600}, {115200, B115200},
      {230400, B230400}, {460800, B460800}, {921600, B921600}};
  const auto found = kSpeeds.find(baud_rate);
  return found == kSpeeds.end() ? B0 : found->second;
}

// Raw 8N1 without any flow control. The driver's answer is not checked: a rate it rejects
// shows as garbled or no output, as on any terminal.
void ApplyLineSettings(int fd, const termios& current, int baud_rate) {
  termios settings = current;
  cfmakeraw(&settings);
  settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | IGNBRK);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (const speed_t speed = SpeedFor(baud_rate); speed != B0) {
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
  }
  tcsetattr(fd, TCSANOW, &settings);
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);  // not supported on pseudo-terminals, and not needed there
}

class PosixLine : public LineDevice {
 public:
  PosixLine(int fd, int wake_read, int wake_write)
      : fd_(fd), wake_read_(wake_read), wake_write_(wake_write) {}

  ~PosixLine() override {
    close(fd_);
    close(wake_read_);
    close(wake_write_);
  }

  // Once a chunk has begun, the reader lets a busy line fill the buffer for kReadPaceMs before
  // it looks again, instead of waking for every write of the device (a console flood writes a
  // line at a time, over a thousand times a second). The quiet window still runs from the read
  // of the last byte: a byte that came during the pause is read at its end, so a chunk ends at
  // most kReadPaceMs later than 100 ms after its last byte, never earlier.
  ReadResult ReadChunk(char* buffer, std::size_t capacity) override {
    ReadResult result;
    while (result.count < capacity) {
      int ready = 1;
      if (result.count > 0) {
        ready = Pause(kReadPaceMs);
      }
      if (ready != kCancelled) {
        ready = Wait(POLLIN, result.count == 0 ? -1 : kQuietLineMs - kReadPaceMs);
      }
      if (ready == kCancelled) {
        result.cancelled = true;
        return result;
      }
      if (ready == 0) {
        return result;  // the line has been quiet long enough after the last byte
      }
      const ssize_t got = read(fd_, buffer + result.count, capacity - result.count);
      if (got > 0) {
        result.count += static_cast<std::size_t>(got);
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        result.lost = true;  // hung up: end of file or EIO
        return result;
      }
    }
    return result;
  }

  bool WriteAll(const char* data, std::size_t length) override {
    std::size_t sent = 0;
    while (sent < length) {
      const ssize_t wrote = write(fd_, data + sent, length - sent);
      if (wrote > 0) {
        sent += static_cast<std::size_t>(wrote);
      } else if (wrote < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (Wait(POLLOUT, -1) == kCancelled) {
          return false;
        }
      } else {
        return false;
      }
    }
    return true;
  }

  void Cancel() override {
    cancelled_ = true;
    const char wake = 1;
    [[maybe_unused]] const ssize_t ignored = write(wake_write_, &wake, 1);
  }

  void Purge() override { tcflush(fd_, TCIOFLUSH); }

 private:
  static constexpr int kCancelled = -1;
  static constexpr int kReadPaceMs = 5;

  // Waits for the device to be ready for `events`; returns 1 when ready (or hung up, which the
  // following read or write reports), 0 on time-out, kCancelled once Cancel() was called.
  int Wait(short events, int timeout_ms) {
    while (true) {
      if (cancelled_) {
        return kCancelled;
      }
      pollfd fds[2] = {{fd_, events, 0}, {wake_read_, POLLIN, 0}};
      const int ready = poll(fds, 2, timeout_ms);
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      if (cancelled_ || (ready > 0 && fds[1].revents != 0)) {
        return kCancelled;
      }
      return ready < 0 ? 1 : (ready > 0 ? 1 : 0);
    }
  }

  // Sleeps for the given time unless Cancel() is called meanwhile; returns 1, or kCancelled.
  int Pause(int milliseconds) {
    pollfd wake = {wake_read_, POLLIN, 0};
    const int woken = poll(&wake, 1, milliseconds);  // a signal only makes the pause shorter
    return cancelled_ || woken > 0 ? kCancelled : 1;
  }

  int fd_;
  int wake_read_;
  int wake_write_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<LineDevice> LineDevice::Open(const std::string& name, int baud_rate,
                                             OpenError& error) {
  if (name.empty()) {
    error = OpenError::kNoDevice;
    return nullptr;
  }
  const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = OpenError::kNoDevice;
    return nullptr;
  }
  struct stat status {};
  termios current{};
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode) || tcgetattr(fd, &current) != 0) {
    close(fd);
    error = OpenError::kNotACommDevice;
    return nullptr;
  }
  // One holder at a time, as on Windows: a second open of the same port fails. TIOCEXCL keeps
  // other programs out; the lock also holds against our own processes running as root.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    error = OpenError::kNoDevice;
    return nullptr;
  }
  ioctl(fd, TIOCEXCL);
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    close(fd);
    error = OpenError::kNoEvent;
    return nullptr;
  }
  ApplyLineSettings(fd, current, baud_rate);
  return std::make_unique<PosixLine>(fd, wake[0], wake[1]);
}

}  // namespace serial
