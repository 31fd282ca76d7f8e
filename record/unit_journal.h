#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "record/unit_record.h"

namespace record {

// Units kept outside the station's database: those that wait for it to be writable again, or
// those it refused, with the reason. A plain append-only file of one JSON object per line, a
// member per column of the units table by its name (kUnitColumns; the identity command and the
// console in base64), each line on the disk before Append returns. A line cut short by a crash
// is skipped when read, and the next line starts afresh; a line written before a column was
// added reads with that column empty.
class UnitJournal {
 public:
  explicit UnitJournal(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  bool Append(const UnitRecord& unit, const std::string& reason, std::string& error);

  struct Entry {
    UnitRecord unit;
    std::string reason;
  };
  // Hands each whole entry to `each`, in order, until it returns false; counts the lines that
  // are not whole entries in `unreadable`. A missing file reads as empty. False and why when the
  // file cannot be read.
  bool Read(const std::function<bool(Entry)>& each, std::size_t& unreadable,
            std::string& error) const;

  // How many entries it holds, counting its lines.
  std::size_t Count() const;
  bool Exists() const;
  bool Remove(std::string& error);

 private:
  std::string path_;
};

}  // namespace record
