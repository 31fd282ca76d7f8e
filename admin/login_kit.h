#pragma once

#include <optional>
#include <string>

#include "admin/credentials.h"

namespace admin {

// The files a station's PC, or an engineer's, needs to reach the line as its role, written into
// a folder (its owner's alone) to be copied there: for a station, the [record] lines of its
// settings (station= and line=); the files libpq reads, each where libpq looks for it on the PC
// (the line's authority as root.crt, the role's certificate and key, or its password file);
// and a README.txt that says where each goes, on Windows and on Linux.
struct LoginKit {
  std::string role;
  std::string station;   // empty for a reader
  std::string conninfo;  // the line's connection string as the PC uses it
  std::string dbname;
  std::string authority;                   // PEM; empty when none was given
  std::optional<Credentials> credentials;  // the role's certificate and key
  std::string password;                    // empty when it logs in otherwise
};

// The kit's files, by their paths in its folder.
inline constexpr char kSettingsFile[] = "qrmx770_upgrade.ini";
inline constexpr char kRootFile[] = "postgresql/root.crt";
inline constexpr char kCertificateFile[] = "postgresql/postgresql.crt";
inline constexpr char kKeyFile[] = "postgresql/postgresql.key";
inline constexpr char kPasswordFile[] = "postgresql/pgpass.conf";
inline constexpr char kReadmeFile[] = "README.txt";

// What the kit's folder holds of the role's already: its password, its certificate and key, to
// be kept when the command runs again.
struct Kept {
  std::string password;
  std::string certificate;
  std::string key;
};
Kept KeptIn(const std::string& folder, const std::string& role);

// Writes the kit's files, each whole or not at all, and takes away those it no longer has (a
// password file once a certificate logs the role in). False and why when it cannot.
bool WriteKit(const std::string& folder, const LoginKit& kit, std::string& error);

// Reads a file of the owner's (the authority's certificate or key); nothing and why when not.
std::optional<std::string> ReadFile(const std::string& path, std::string& error);

}  // namespace admin
