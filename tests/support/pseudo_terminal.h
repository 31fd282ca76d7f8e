#pragma once

#include <chrono>
#include <string>

// A pseudo-terminal pair standing in for the serial line: the tool opens the slave by its
// path, the test plays the device on the master side. Closing the master hangs up the slave,
// as pulling the cable does.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& slave_path() const { return slave_path_; }

  // Writes all bytes to the line (blocking while the line's buffer is full).
  void Send(const std::string& bytes);

  // Reads what the tool wrote until `count` bytes are in or the time is up.
  std::string Receive(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));

  void HangUp();

  // Opens the tool's side as well and keeps it open, so that the line never hangs up when the
  // tool closes it, and the bytes the tool has not read yet can be counted.
  void HoldLineOpen();
  // Bytes sent that the tool has not read yet; needs HoldLineOpen.
  std::size_t Unread() const;

 private:
  int master_ = -1;
  int held_slave_ = -1;
  std::string slave_path_;
};

// Bytes without a short period, so a lost, doubled or swapped block shows as a mismatch.
std::string PatternBytes(std::size_t count, unsigned seed = 0);
