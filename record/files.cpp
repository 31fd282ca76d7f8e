#include "record/files.h"

#include <QDateTime>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace record {

namespace {

// Opens the file to append to it, made readable and writable by the user alone. On Windows the
// user's application data folder keeps it private already.
std::FILE* OpenToAppend(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"ab");
#else
  const int descriptor = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    return nullptr;
  }
  struct stat status {};
  std::FILE* file = nullptr;
  if (fstat(descriptor, &status) == 0 &&
      ((status.st_mode & 077) == 0 || fchmod(descriptor, status.st_mode & 0600) == 0)) {
    file = fdopen(descriptor, "ab");
  }
  if (file == nullptr) {
    const int why = errno;
    close(descriptor);
    errno = why;
  }
  return file;
#endif
}

bool FlushToDisk(std::FILE* file) {
#ifdef _WIN32
  return _commit(_fileno(file)) == 0;
#else
  return fsync(fileno(file)) == 0;
#endif
}

// Puts a folder's entries on the disk, and its own entry in its parent (the folder may be new
// too), so that a file just made in it is still there after a power cut. On Windows, NTFS keeps
// its folders in its own journal and a folder cannot be flushed like a file: nothing to do.
bool FlushFolderToDisk(const std::filesystem::path& folder) {
#ifdef _WIN32
  (void)folder;
  return true;
#else
  for (const std::filesystem::path& each : {folder, folder.parent_path()}) {
    const int descriptor = open(each.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
      return false;
    }
    const bool flushed = fsync(descriptor) == 0;
    close(descriptor);
    if (!flushed) {
      return false;
    }
  }
  return true;
#endif
}

// Whether the file is missing, empty or ends with a line break.
bool EndsAtALineBreak(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file || file.tellg() <= 0) {
    return true;
  }
  file.seekg(-1, std::ios::end);
  return file.get() == '\n';
}

// Renames the file unless the new name is taken; never replaces a file.
void RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::error_code& failure) {
  failure.clear();
#ifdef _WIN32
  if (!MoveFileExW(from.c_str(), to.c_str(), 0)) {
    failure.assign(static_cast<int>(GetLastError()), std::system_category());
  }
#else
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    failure.assign(errno, std::generic_category());
    return;
  }
  // A file system that cannot rename without replacing: a link fails when the name is taken.
  if (link(from.c_str(), to.c_str()) != 0 || unlink(from.c_str()) != 0) {
    failure.assign(errno, std::generic_category());
  }
#endif
}

// The name beside `original` with `mark` before its extension ("record.damaged-20261216-181500
// .sqlite"), with "-2", "-3", ... after the mark when that name, or the name of one of its
// `companions` ("-wal", ...), is taken: two moves in one second, or in the hour that a change to
// winter time repeats, each keep their own.
std::filesystem::path FreeName(const std::filesystem::path& original, const std::string& mark,
                               const std::vector<std::string>& companions) {
  for (int number = 1;; ++number) {
    std::string file = Utf8Of(original.stem()) + mark;
    if (number > 1) {  // appended, not "-" + ...: GCC 12 warns wrongly of an overlapping copy
      file.append("-").append(std::to_string(number));
    }
    std::filesystem::path name = original;
    name.replace_filename(PathOf(file + Utf8Of(original.extension())));
    const bool taken =
        std::any_of(companions.begin(), companions.end(), [&](const auto& companion) {
          std::error_code ignored;
          return std::filesystem::exists(PathOf(Utf8Of(name) + companion), ignored);
        });
    if (!taken) {
      return name;
    }
  }
}

}  // namespace

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool MakeFolder(const std::string& folder, std::string& error) {
  std::error_code failure;
#ifdef _WIN32
  std::filesystem::create_directories(PathOf(folder), failure);
#else
  // Each missing folder, from the outermost in, open to the user and the group alone.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path each = PathOf(folder); !each.empty() && each != each.root_path();
       each = each.parent_path()) {
    if (std::filesystem::exists(each, failure)) {
      break;
    }
    missing.push_back(each);
  }
  for (auto each = missing.rbegin(); each != missing.rend() && !failure; ++each) {
    if (mkdir(each->c_str(), 0750) != 0 && errno != EEXIST) {
      failure.assign(errno, std::generic_category());
    }
  }
  if (!failure && !std::filesystem::is_directory(PathOf(folder), failure) && !failure) {
    failure = std::make_error_code(std::errc::not_a_directory);
  }
#endif
  if (failure) {
    error = "cannot make the folder " + folder + ": " + failure.message();
    return false;
  }
  return true;
}

void KeepToUserAndGroup(const std::string& path) {
#ifdef _WIN32
  (void)path;
#else
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && (status.st_mode & 027) != 0) {
    chmod(path.c_str(), status.st_mode & 0740);
  }
#endif
}

bool AppendToFile(const std::string& path, std::string_view bytes, bool durable,
                  std::string& error) {
  const std::filesystem::path file_path = PathOf(path);
  std::error_code ignored;
  const bool made = !std::filesystem::exists(file_path, ignored);
  const bool fresh_line = EndsAtALineBreak(file_path);
  std::FILE* file = OpenToAppend(file_path);
  if (file == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = (fresh_line || std::fputc('\n', file) != EOF) &&
                       std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                       std::fflush(file) == 0 && (!durable || FlushToDisk(file));
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  if (durable && made && !FlushFolderToDisk(file_path.parent_path())) {
    error =
        "cannot write " + path + ": its folder's entry is not on the disk: " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string MoveAside(const std::string& path, const std::string& why, std::string& error) {
  const std::filesystem::path original = PathOf(path);
  const std::string stamp =
      QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
  // The database, then the log and its index that SQLite keeps beside it, each where there is one.
  std::vector<std::string> files;
  for (const char* companion : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    if (companion[0] == '\0' || std::filesystem::exists(PathOf(path + companion), ignored)) {
      files.emplace_back(companion);
    }
  }
  std::filesystem::path moved = FreeName(original, "." + why + "-" + stamp, files);
  std::vector<std::string> done;
  for (const std::string& companion : files) {
    std::error_code failure;
    RenameWithoutReplacing(PathOf(path + companion), PathOf(Utf8Of(moved) + companion), failure);
    if (failure) {
      error = "cannot move " + path + companion + " aside: " + failure.message();
      // All or nothing: a database must never start anew beside an older one's log.
      for (auto back = done.rbegin(); back != done.rend(); ++back) {
        std::error_code ignored;
        RenameWithoutReplacing(PathOf(Utf8Of(moved) + *back), PathOf(path + *back), ignored);
      }
      return {};
    }
    done.push_back(companion);
  }
  return Utf8Of(moved);
}

}  // namespace record
