#pragma once

#include <functional>
#include <string>

namespace record {

// Something the operator and the line engineer should know about the record: a short notice
// that fits the status bar ("record: ...", "settings: ..." or "line: ..."), and the whole story for
// the notice's tool tip and the record's log. An empty notice means all is well.
struct Trouble {
  std::string notice;
  std::string detail;
  bool operator==(const Trouble&) const = default;
};

// Tells its listener about trouble only when the trouble changes. Used from one thread.
class TroubleReporter {
 public:
  using Listener = std::function<void(const Trouble& trouble)>;
  explicit TroubleReporter(Listener listener) : listener_(std::move(listener)) {}

  void Report(const Trouble& trouble) {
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
  Trouble trouble_;
};

// The first line of a message (libpq's come in several), without its trailing blanks.
inline std::string FirstLine(const std::string& message) {
  std::string line = message.substr(0, message.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '.')) {
    line.pop_back();
  }
  return line;
}

}  // namespace record
