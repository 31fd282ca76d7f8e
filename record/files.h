#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace record {

// File names are UTF-8 throughout the record; these turn them into the platform's paths (wide
// on Windows) and back.
std::filesystem::path PathOf(const std::string& utf8);
std::string Utf8Of(const std::filesystem::path& path);

// The record's files are private to the station's user, and readable by its group (an
// engineer's account in that group reads a station's record). On Windows the user's
// application data folder keeps them private already, and these change nothing.

// Makes the folder and its parents when missing, each open to the user and the group alone;
// false and why when it cannot.
bool MakeFolder(const std::string& folder, std::string& error);

// Takes away from the file what others than the user and the group may do, and the group's
// right to change it.
void KeepToUserAndGroup(const std::string& path);

// Appends the bytes at the end of the file, creating it when missing; the file is the user's
// alone. A file whose last line
// was cut short (a crash while writing it) gets a line break first, so the bytes start a line
// of their own. With `durable`, returns only once the bytes are on the disk, and, for a file it
// made, its name in its folder too. Standard C files
// rather than Qt's, since only they give a descriptor to flush to the disk on both platforms.
bool AppendToFile(const std::string& path, std::string_view bytes, bool durable,
                  std::string& error);

// Renames the file, and the write-ahead log and index SQLite keeps beside a database, to a dated
// name beside it that says why ("record.sqlite" becomes "record.damaged-20261216-181500.sqlite",
// or "...-181500-2.sqlite" when that is taken); nothing is deleted or replaced. All or nothing:
// when one of them cannot be renamed, those renamed go back. Returns the new name, or empty and
// why when it could not be renamed.
std::string MoveAside(const std::string& path, const std::string& why, std::string& error);

}  // namespace record
