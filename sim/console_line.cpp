/*
 * Carries bytes between the simulated device and the tool over a pseudo-terminal and keeps a
 * record of both directions. Input is read only while Pause or ReadByte waits in Collect, which
 * adds each chunk to pending_ for reading and to received_ for the report. A negative master_
 * means the cable is pulled: HangUp sets it, and Plug opens a new pair without closing the old
 * one, so HangUp comes first.
 */
#include "sim/console_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace sim {

ConsoleLine::ConsoleLine() {
  Plug();
}

void ConsoleLine::Plug() {
  pending_.clear();  // bytes of the old cable are gone with it
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("cannot create a pseudo-terminal");
  }
  port_path_ = ptsname(master_);
  slave_ = open(port_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // A serial line passes bytes through unchanged; a fresh terminal would echo and translate.
  for (const int fd : {master_, slave_}) {
    termios settings{};
    tcgetattr(fd, &settings);
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
  }
}

ConsoleLine::~ConsoleLine() {
  HangUp();
  if (slave_ >= 0) {
    close(slave_);
  }
}

// A write may take only part of the text: if 60 of 100 bytes go out, the next round starts at
// offset 60. Only bytes actually written reach printed_.
void ConsoleLine::Emit(std::string_view bytes) {
  std::size_t sent = 0;
  while (master_ >= 0 && sent < bytes.size()) {
    const ssize_t wrote = write(master_, bytes.data() + sent, bytes.size() - sent);
    if (wrote > 0) {
      printed_.append(bytes.data() + sent, static_cast<std::size_t>(wrote));
      sent += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    }
  }
}

void ConsoleLine::Collect(std::chrono::milliseconds limit) {
  if (master_ < 0) {
    std::this_thread::sleep_for(limit);  // nothing can arrive on a pulled cable
    return;
  }
  pollfd fd{master_, POLLIN, 0};
  // A negative limit would make poll wait forever; both callers add 1 ms to a remainder that is
  // not negative.
  if (poll(&fd, 1, static_cast<int>(limit.count())) <= 0 || (fd.revents & POLLIN) == 0) {
    return;
  }
  char buffer[4096];
  const ssize_t got = read(master_, buffer, sizeof buffer);
  if (got > 0) {
    pending_.append(buffer, static_cast<std::size_t>(got));
    received_.append(buffer, static_cast<std::size_t>(got));
  }
}

void ConsoleLine::Pause(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    // Collect returns early when input arrives, hence the loop. The cast rounds down, so with 0.4
    // ms left the extra millisecond makes poll wait instead of spinning.
    Collect(std::chrono::duration_cast<std::chrono::milliseconds>(end - now) +
            std::chrono::milliseconds(1));
  }
}

std::optional<char> ConsoleLine::ReadByte(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Bytes already pending are handed out first, even after the limit or a hang-up.
  while (pending_.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end || master_ < 0) {
      return std::nullopt;
    }
    Collect(std::chrono::duration_cast<std::chrono::milliseconds>(end - now) +
            std::chrono::milliseconds(1));
  }
  const char byte = pending_.front();
  pending_.erase(0, 1);
  return byte;
}

void ConsoleLine::HangUp() {
  if (master_ >= 0) {
    close(master_);
    master_ = -1;
  }
  if (slave_ >= 0) {
    close(slave_);
    slave_ = -1;
  }
}

std::string ConsoleLine::TakePrinted() {
  std::string taken;
  taken.swap(printed_);
  return taken;
}

std::string ConsoleLine::TakeReceived() {
  std::string taken;
  taken.swap(received_);
  return taken;
}

}  // namespace sim
