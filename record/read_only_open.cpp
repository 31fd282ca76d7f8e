#include "record/read_only_open.h"

#include <sqlite3.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>

#include "record/files.h"

namespace record {

namespace {

// The platform's own file system, with every open of a file beside the database (the database
// itself, its journal or write-ahead log) read-only and never creating, and nothing removed.
// SQLite opens a write-ahead log read-write and creates it when missing, even on a read-only
// connection; this is where that is refused. Its temporary files (sorts) are its own and left
// alone.
sqlite3_vfs* ReadOnlyFileSystem() {
  static sqlite3_vfs* const own = [] {
    static sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    static sqlite3_vfs vfs = *base;
    vfs.zName = "qrmx770-read-only";
    vfs.pAppData = base;
    vfs.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                   int* out_flags) {
      constexpr int kBeside = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL;
      if ((flags & kBeside) != 0) {
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_DELETEONCLOSE |
                           SQLITE_OPEN_EXCLUSIVE)) |
                SQLITE_OPEN_READONLY;
      }
      return base->xOpen(base, name, file, flags, out_flags);
    };
    vfs.xDelete = [](sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; };
    sqlite3_vfs_register(&vfs, 0);
    return &vfs;
  }();
  return own;
}

// The path as an SQLite URI with the given parameters.
std::string Uri(std::string path, const std::string& parameters) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.size() > 1 && path[1] == ':') {
    path.insert(path.begin(), '/');
  }
#endif
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += {'%', kHex[static_cast<unsigned char>(c) >> 4], kHex[c & 0xF]};
    } else {
      uri += c;
    }
  }
  return uri + "?" + parameters;
}

std::filesystem::path Beside(const std::string& path, const char* suffix) {
  return PathOf(path + suffix);
}

// Copies the database and its log into a private folder of ours, and makes sure that neither
// changed while it did; the copy is opened as any database.
bool PrivateCopy(const std::string& path, ReadOnlyOpening& opening, std::string& error) {
  QTemporaryDir folder(QDir::tempPath() + "/qrmx770_record-XXXXXX");
  if (!folder.isValid()) {
    error = "cannot make a private folder to read the record from: " +
            folder.errorString().toStdString();
    return false;
  }
  folder.setAutoRemove(false);
  opening.private_copy = PathOf(folder.path().toStdString());
  const std::filesystem::path copy = opening.private_copy / "record.sqlite";
  const std::optional<FileMark> database = MarkOf(PathOf(path));
  const std::optional<FileMark> log = MarkOf(Beside(path, "-wal"));
  std::error_code failure;
  std::filesystem::copy_file(PathOf(path), copy, failure);
  if (!failure) {
    std::filesystem::copy_file(Beside(path, "-wal"), PathOf(Utf8Of(copy) + "-wal"), failure);
  }
  if (failure) {
    error = "cannot copy the record to read it: " + failure.message();
    return false;
  }
  if (MarkOf(PathOf(path)) != database || MarkOf(Beside(path, "-wal")) != log ||
      MarkOf(Beside(path, "-shm"))) {
    error = "the record changed while it was copied";
    return false;
  }
  opening.name = Utf8Of(copy);
  opening.flags = SQLITE_OPEN_READWRITE;
  return true;
}

}  // namespace

std::optional<FileMark> MarkOf(const std::filesystem::path& path) {
  std::error_code failure;
  FileMark mark{std::filesystem::file_size(path, failure), {}};
  if (!failure) {
    mark.written = std::filesystem::last_write_time(path, failure);
  }
  return failure ? std::nullopt : std::optional(mark);
}

bool PlanReadOnlyOpen(const std::string& path, ReadOnlyOpening& opening, std::string& error) {
  opening = {};
  const std::optional<FileMark> database = MarkOf(PathOf(path));
  if (!database) {
    error = "unable to open database file";
    return false;
  }
  const bool log = MarkOf(Beside(path, "-wal")).has_value();
  const bool index = MarkOf(Beside(path, "-shm")).has_value();
  if (log && !index) {
    return PrivateCopy(path, opening, error);
  }
  opening.flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  opening.vfs = ReadOnlyFileSystem()->zName;
  if (log) {
    opening.name = Uri(path, "mode=ro&readonly_shm=1");
  } else {
    opening.name = Uri(path, "mode=ro&immutable=1");
    opening.immutable = database;
  }
  return true;
}

}  // namespace record
