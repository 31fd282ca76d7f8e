#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace record {

// A text that may grow without end (a console that streams for hours), kept as its head and
// its tail: the first `head` bytes, the last `tail` bytes, and how many were skipped between
// them. It never holds more than head + 2 * tail bytes.
class BoundedText {
 public:
  BoundedText(std::size_t head, std::size_t tail) : head_limit_(head), tail_limit_(tail) {}

  void Append(std::string_view bytes);
  // The head, a note of the bytes skipped when there were any, and the tail.
  std::string Text() const;
  std::uint64_t skipped() const { return skipped_; }
  bool empty() const { return head_.empty(); }

 private:
  std::size_t head_limit_;
  std::size_t tail_limit_;
  std::string head_;
  std::string tail_;         // the tail's bytes start at tail_start_
  std::size_t tail_start_ = 0;
  std::uint64_t skipped_ = 0;
};

}  // namespace record
