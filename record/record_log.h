#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace record {

// The record's log: what went wrong with the record and what was done about it, a dated entry
// each, in a text file. It goes to the first of its places that can be written (beside the
// database, else beside the journal). Past kLargest bytes the file is kept as "<name>.1" and
// a new one begun. Safe to use from any thread.
class RecordLog {
 public:
  explicit RecordLog(std::vector<std::string> places) : places_(std::move(places)) {}

  void Write(const std::string& text);

  static constexpr std::size_t kLargest = 1024 * 1024;

 private:
  std::mutex mutex_;
  const std::vector<std::string> places_;
};

}  // namespace record
