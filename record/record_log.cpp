/*
 * Dates an entry and appends it to the first place that takes it, going on to the next place when
 * the folder cannot be made or the append fails.
 */
#include "record/record_log.h"

#include <QDateTime>

#include "record/files.h"

namespace record {

void RecordLog::Write(const std::string& text) {
  std::string entry =
      QDateTime::currentDateTime().toString(Qt::ISODate).toStdString() + "  ";
  for (const char c : text) {
    entry += c == '\n' ? std::string("\n    ") : std::string(1, c);
  }
  entry += '\n';
  std::lock_guard lock(mutex_);
  for (const std::string& place : places_) {
    const std::filesystem::path path = PathOf(place);
    std::string error;
    std::error_code failure;
    if (!MakeFolder(Utf8Of(path.parent_path()), error)) {
      continue;
    }
    // A missing file sets `failure` and gives the largest possible size, so `!failure` keeps it
    // from being renamed; the call has to come first.
    if (std::filesystem::file_size(path, failure) > kLargest && !failure) {
      std::filesystem::rename(path, PathOf(place + ".1"), failure);
    }
    if (AppendToFile(place, entry, false, error)) {
      return;
    }
  }
}

}  // namespace record
