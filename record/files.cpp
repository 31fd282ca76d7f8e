#include "record/files.h"

#include <QDateTime>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace record {

namespace {

std::FILE* OpenToAppend(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"ab");
#else
  return std::fopen(path.c_str(), "ab");
#endif
}

bool FlushToDisk(std::FILE* file) {
#ifdef _WIN32
  return _commit(_fileno(file)) == 0;
#else
  return fsync(fileno(file)) == 0;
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
  std::filesystem::create_directories(PathOf(folder), failure);
  if (failure) {
    error = "cannot make the folder " + folder + ": " + failure.message();
    return false;
  }
  return true;
}

bool AppendToFile(const std::string& path, std::string_view bytes, bool durable,
                  std::string& error) {
  const std::filesystem::path file_path = PathOf(path);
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
  return true;
}

std::string MoveAside(const std::string& path, const std::string& why, std::string& error) {
  const std::filesystem::path original = PathOf(path);
  const std::string stamp =
      QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
  std::filesystem::path moved = original;
  moved.replace_filename(PathOf(Utf8Of(original.stem()) + "." + why + "-" + stamp +
                                Utf8Of(original.extension())));
  std::error_code failure;
  std::filesystem::rename(original, moved, failure);
  if (failure) {
    error = "cannot move " + path + " aside: " + failure.message();
    return {};
  }
  for (const char* companion : {"-wal", "-shm"}) {
    std::filesystem::path beside = original;
    beside += companion;
    std::filesystem::path beside_moved = moved;
    beside_moved += companion;
    if (std::filesystem::exists(beside, failure)) {
      std::filesystem::rename(beside, beside_moved, failure);
    }
  }
  return Utf8Of(moved);
}

}  // namespace record
