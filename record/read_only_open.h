#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace record {

// A file's size and time of its last change: what tells that it was written meanwhile.
struct FileMark {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type written;
  bool operator==(const FileMark&) const = default;
};
std::optional<FileMark> MarkOf(const std::filesystem::path& path);

// How to open a station's database for reading without creating, changing or locking any file
// beside it, whatever state its files are in and whatever the tool does meanwhile:
//  - the tool has it open (its write-ahead log and the log's index are there): read through
//    them, both opened read-only;
//  - nobody has it open and everything is in the file: read the file as immutable; it is
//    `immutable`, and if it is written while it is read (the tool started meanwhile and moved
//    its log into it) what was read may not agree with itself, and must be read again;
//  - a log is there without its index (copied, or left by a crash): no index may be made beside
//    it, so the file and its log are read from a private copy.
// SQLite opens the first two through a file system of ours that never creates or removes a file,
// so a state that changes between this look and the open fails the open instead of making one.
struct ReadOnlyOpening {
  std::string name;  // for sqlite3_open_v2
  int flags = 0;
  const char* vfs = nullptr;
  std::optional<FileMark> immutable;   // the file read as immutable, as it was
  std::filesystem::path private_copy;  // a folder of our own to remove after the reading
};

// False and why when the database is not there or cannot be copied.
bool PlanReadOnlyOpen(const std::string& path, ReadOnlyOpening& opening, std::string& error);

}  // namespace record
