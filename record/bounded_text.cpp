#include "record/bounded_text.h"

#include <algorithm>

namespace record {

void BoundedText::Append(std::string_view bytes) {
  const std::size_t to_head = std::min(bytes.size(), head_limit_ - head_.size());
  head_.append(bytes.substr(0, to_head));
  bytes.remove_prefix(to_head);
  if (bytes.empty()) {
    return;
  }
  tail_.append(bytes);
  const std::size_t kept = tail_.size() - tail_start_;
  if (kept > tail_limit_) {
    skipped_ += kept - tail_limit_;
    tail_start_ += kept - tail_limit_;
  }
  // The skipped bytes are dropped once they are as many as the kept ones, so appending costs
  // about the bytes appended.
  if (tail_start_ >= tail_limit_) {
    tail_.erase(0, tail_start_);
    tail_start_ = 0;
  }
}

std::string BoundedText::Text() const {
  std::string text = head_;
  if (skipped_ > 0) {
    text.append("\r\n[").append(std::to_string(skipped_)).append(" bytes not kept]\r\n");
  }
  text.append(tail_, tail_start_);
  return text;
}

}  // namespace record
