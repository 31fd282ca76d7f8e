/*
 * Plays the device end of a serial line on the master side of a pseudo-terminal. The constructor
 * opens the pair and sets it raw, Send and Receive then move bytes through the master, and HangUp
 * closes it. HoldLineOpen adds a descriptor on the slave side, which Unread needs.
 */
#include "tests/support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

PseudoTerminal::PseudoTerminal() {
  // Close-on-exec keeps a child process from inheriting the master, which would hold the line up
  // after HangUp.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  slave_path_ = ptsname(master_);
  // The line discipline must pass every byte through both ways, as a serial line does.
  termios settings{};
  // On Linux these calls on the master act on the slave's settings.
  tcgetattr(master_, &settings);
  cfmakeraw(&settings);
  tcsetattr(master_, TCSANOW, &settings);
}

PseudoTerminal::~PseudoTerminal() {
  HangUp();
  if (held_slave_ >= 0) {
    close(held_slave_);
  }
}

void PseudoTerminal::HoldLineOpen() {
  held_slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (held_slave_ < 0) {
    throw std::runtime_error("cannot open " + slave_path_);
  }
}

std::size_t PseudoTerminal::Unread() const {
  int queued = 0;
  // Counts what waits in the slave's input queue; without HoldLineOpen the descriptor is -1 and
  // this throws.
  if (ioctl(held_slave_, FIONREAD, &queued) != 0) {
    throw std::runtime_error("cannot count the unread bytes of " + slave_path_);
  }
  return static_cast<std::size_t>(queued);
}

void PseudoTerminal::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from what was taken.
    const ssize_t wrote = write(master_, bytes.data() + sent, bytes.size() - sent);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error("pseudo-terminal write failed");
    }
  }
}

// May return more than `count`, as one read takes whatever is there up to 4096 bytes, or less when
// the time is up.
std::string PseudoTerminal::Receive(std::size_t count, std::chrono::milliseconds limit) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master_, POLLIN, 0};
    // Short waits of 20 ms let the loop look at the deadline again.
    if (poll(&fd, 1, 20) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    // A failed read is passed over: Linux reports an error while nobody has the slave open, and
    // the tool may still open it.
    if (got > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
    }
  }
  return received;
}

void PseudoTerminal::HangUp() {
  if (master_ >= 0) {
    close(master_);
    // The -1 makes a second call, such as the destructor's, do nothing.
    master_ = -1;
  }
}

std::string PatternBytes(std::size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  unsigned state = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat soon (the lowest byte after 256 steps), so the byte
    // comes from bits 16 to 23. The same seed gives the same bytes.
    bytes[i] = static_cast<char>(state >> 16);
  }
  return bytes;
}
