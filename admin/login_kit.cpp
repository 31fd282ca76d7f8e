/*
 * Turns a LoginKit into the files a PC logs in with, and reads back what an earlier run left.
 * WriteKit builds the content of each file in memory, then writes or deletes them one by one so
 * that the folder matches the kit. KeptIn goes the other way and takes the password, certificate
 * and key out of an existing folder; it has to run before WriteKit if they are to be reused, since
 * WriteKit deletes what the kit lacks. The escaping in PasswordFileField and its undoing in
 * PasswordFileFields must stay in step.
 */
#include "admin/login_kit.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace admin {

namespace fs = std::filesystem;

namespace {

// A field of a password file as libpq reads it: ':' and '\' after a backslash.
std::string PasswordFileField(const std::string& text) {
  std::string field;
  for (const char c : text) {
    if (c == ':' || c == '\\') {
      field += '\\';
    }
    field += c;
  }
  return field;
}

// The fields of a password file's line.
std::vector<std::string> PasswordFileFields(const std::string& line) {
  // Starting with one empty field keeps back() valid and makes n unescaped colons give n + 1
  // fields.
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A backslash takes the next character as it is, so a\:b stays one field, a:b. A backslash at
    // the very end has nothing to escape and is kept.
    if (line[i] == '\\' && i + 1 < line.size()) {
      fields.back() += line[++i];
    } else if (line[i] == ':') {
      fields.emplace_back();
    } else {
      fields.back() += line[i];
    }
  }
  return fields;
}

// The role's password in the kit's password file, for any host and port of its database.
std::string PasswordLine(const LoginKit& kit) {
  // With database line, role a:b and password p\q this gives *:*:line:a\:b:p\\q, five fields that
  // KeptIn can split again.
  return "*:*:" + PasswordFileField(kit.dbname) + ":" + PasswordFileField(kit.role) + ":" +
         PasswordFileField(kit.password) + "\n";
}

std::string Settings(const LoginKit& kit) {
  // The line ends are spelled out as CR LF because WriteWhole writes in binary mode, which adds
  // none.
  return "[record]\r\nstation=" + kit.station + "\r\nline=" + kit.conninfo + "\r\n";
}

std::string Readme(const LoginKit& kit) {
  std::ostringstream text;
  const bool station = !kit.station.empty();
  text << (station ? "The files of station " + kit.station + ", role " + kit.role
                   : "The files of the line's reader " + kit.role)
       << ", for the line's database " << kit.dbname << ".\n\n"
       << "They hold what logs the role in: keep this folder where only you can read it, copy it "
          "to the PC, then delete it here.\n\n"
       << "On Windows, for the user who runs "
       << (station ? "qrmx770_upgrade.exe" : "qrmx770_record.exe")
       << " (%APPDATA% is that user's own folder, C:\\Users\\NAME\\AppData\\Roaming):\n";
  if (station) {
    text << "  " << kSettingsFile
         << "  beside qrmx770_upgrade.exe; where the station has one already, its [record] "
            "section takes these lines, station= and line=, instead of its own\n";
  }
  const auto each = [&](const char* file, const char* windows, const char* linux) {
    text << "  " << file << "  to " << windows << " (Linux: " << linux << ")\n";
  };
  // These conditions mirror the file list in WriteKit: a change to one needs the same change in
  // the other, or the README names files the folder does not hold.
  if (!kit.authority.empty()) {
    each(kRootFile, "%APPDATA%\\postgresql\\root.crt", "~/.postgresql/root.crt");
  }
  if (kit.credentials) {
    each(kCertificateFile, "%APPDATA%\\postgresql\\postgresql.crt", "~/.postgresql/postgresql.crt");
    each(kKeyFile, "%APPDATA%\\postgresql\\postgresql.key",
         "~/.postgresql/postgresql.key, readable by that user alone: chmod 600");
  }
  if (!kit.password.empty()) {
    each(kPasswordFile, "%APPDATA%\\postgresql\\pgpass.conf",
         "~/.pgpass, readable by that user alone: chmod 600");
  }
  text << "\nThe line's connection string for this role:\n  " << kit.conninfo << "\n";
  if (!station) {
    text << "as in: qrmx770_record --line \"" << kit.conninfo << "\" summary\n";
  }
  if (kit.credentials) {
    text << "Its certificate holds until " << kit.credentials->valid_until
         << "; the owner's command that made this folder makes a new one before then.\n";
  }
  return text.str();
}

// Writes the file whole or not at all (a temporary file beside it, renamed over it), its
// owner's alone.
bool WriteWhole(const fs::path& path, const std::string& content, std::string& error) {
  std::error_code failed;
  fs::create_directories(path.parent_path(), failed);
  fs::permissions(path.parent_path(), fs::perms::owner_all, fs::perm_options::replace, failed);
  const fs::path temporary = path.string() + ".new";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    // The permissions are narrowed while the file is still empty, before a password or key goes
    // in, and the rename carries them to the final name.
    fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, failed);
    file << content;
    // Closing flushes the buffer, so a full disk shows in the stream's state before the rename can
    // replace a good file with a cut-off one.
    file.close();
    if (!file) {
      error = "cannot write " + temporary.string();
      return false;
    }
  }
  fs::rename(temporary, path, failed);
  if (failed) {
    error = "cannot write " + path.string() + ": " + failed.message();
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ReadFile(const std::string& path, std::string& error) {
  std::ifstream file(fs::path(path), std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  // The test is on the file, not on content: inserting an empty buffer sets failbit on content, so
  // an empty file still reads as an empty string, while one that did not open gives nullopt.
  if (!file) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  return content.str();
}

Kept KeptIn(const std::string& folder, const std::string& role) {
  Kept kept;
  std::string ignored;
  const fs::path root(folder);
  if (const auto passwords = ReadFile((root / kPasswordFile).string(), ignored)) {
    std::istringstream lines(*passwords);
    for (std::string line; std::getline(lines, line);) {
      const std::vector<std::string> fields = PasswordFileFields(line);
      // A line without exactly five fields is passed over. When several lines name the role, the
      // last one wins.
      if (fields.size() == 5 && fields[3] == role) {
        kept.password = fields[4];
      }
    }
  }
  kept.certificate = ReadFile((root / kCertificateFile).string(), ignored).value_or("");
  kept.key = ReadFile((root / kKeyFile).string(), ignored).value_or("");
  return kept;
}

bool WriteKit(const std::string& folder, const LoginKit& kit, std::string& error) {
  const fs::path root(folder);
  struct File {
    const char* name;
    std::string content;  // empty: the kit has no such file
  };
  const std::vector<File> files = {
      {kSettingsFile, kit.station.empty() ? "" : Settings(kit)},
      {kRootFile, kit.authority},
      {kCertificateFile, kit.credentials ? kit.credentials->certificate : ""},
      {kKeyFile, kit.credentials ? kit.credentials->key : ""},
      {kPasswordFile, kit.password.empty() ? "" : PasswordLine(kit)},
      {kReadmeFile, Readme(kit)},
  };
  // A failed write ends the loop: files earlier in the list are already new, while later ones keep
  // their old state.
  for (const File& file : files) {
    std::error_code ignored;
    if (file.content.empty()) {
      fs::remove(root / file.name, ignored);
    } else if (!WriteWhole(root / file.name, file.content, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace admin
