#pragma once

#include <functional>
#include <string>

namespace record {

// Tells its listener about trouble only when the trouble changes: its description, or empty
// once it is over. Used from one thread.
class TroubleReporter {
 public:
  using Listener = std::function<void(const std::string& trouble)>;
  explicit TroubleReporter(Listener listener) : listener_(std::move(listener)) {}

  void Report(const std::string& trouble) {
    if (trouble == trouble_) {
      return;
    }
    trouble_ = trouble;
    if (listener_) {
      listener_(trouble);
    }
  }

 private:
  Listener listener_;
  std::string trouble_;
};

}  // namespace record
