// The tree's layout as the table of docs/architecture.md gives it: each folder holds what its row
// says and may include only what its "may include" column names (folders as `run/`, single
// headers as `run/receive_path.h`; "the standard library" leaves a folder no other header; the
// libraries by their names, "Qt", "SQLite", "libpq", "libmicrohttpd", "libcurl", "xcb",
// "libsystemd", "OpenSSL"; "anything" leaves it free). Every project header a file includes is
// checked against its folder's row, and so is every header of those libraries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Where the layout table is, from the tree's root.
constexpr char kTableFile[] = "docs/architecture.md";

struct Row {
  std::vector<std::string> may;  // folders ("run/") and headers ("run/receive_path.h")
  std::string may_include;       // the cell as written, which names the libraries
  bool standard_library_only = false;
  bool anything = false;
};

// The libraries whose headers are checked, by the name the table gives each and how their
// headers are named.
struct Library {
  const char* name;
  std::regex headers;
};
const std::vector<Library>& Libraries() {
  static const std::vector<Library> libraries = {
      {"Qt", std::regex("Q[A-Za-z]+(/.*)?")},
      {"SQLite", std::regex("sqlite3.*")},
      {"libpq", std::regex("libpq-fe\\.h|libpq/.*|postgres_ext\\.h")},
      {"libmicrohttpd", std::regex("microhttpd\\.h")},
      {"libcurl", std::regex("curl/.*")},
      {"xcb", std::regex("xcb/.*")},
      {"libsystemd", std::regex("systemd/.*")},
      {"OpenSSL", std::regex("openssl/.*")},
  };
  return libraries;
}

// Whether the row lets its folder include a system header: any but those of a library it does
// not name.
bool SystemHeaderAllowed(const Row& row, const std::string& header) {
  static const std::regex standard_header("[a-z_]+");
  if (row.anything) {
    return true;
  }
  if (row.standard_library_only) {
    return std::regex_match(header, standard_header);
  }
  for (const Library& library : Libraries()) {
    if (std::regex_match(header, library.headers)) {
      return row.may_include.find(library.name) != std::string::npos;
    }
  }
  return true;
}

// The layout table: each folder's row, by the folder ("tests/support/").
std::map<std::string, Row> LayoutTable(const fs::path& document) {
  std::map<std::string, Row> table;
  std::ifstream file(document);
  static const std::regex row_start(R"(^\| `([^`]+/)` \|)");
  static const std::regex named("`([^`]+)`");
  for (std::string line; std::getline(file, line);) {
    std::smatch folder;
    if (!std::regex_search(line, folder, row_start)) {
      continue;
    }
    std::vector<std::string> cells;
    std::stringstream split(line);
    for (std::string cell; std::getline(split, cell, '|');) {
      cells.push_back(cell);
    }
    if (cells.size() < 4) {
      continue;
    }
    const std::string& may_include = cells[3];
    Row row;
    row.may_include = may_include;
    row.anything = may_include.find("anything") != std::string::npos ||
                   may_include.find("what the suites that use it may include") != std::string::npos;
    row.standard_library_only = may_include.find("standard library") != std::string::npos;
    for (std::sregex_iterator it(may_include.begin(), may_include.end(), named), end; it != end;
         ++it) {
      row.may.push_back((*it)[1]);
    }
    table[folder[1]] = row;
  }
  return table;
}

// The row of the deepest folder the file is in, and that folder.
const Row* RowOf(const std::map<std::string, Row>& table, const std::string& file,
                 std::string& folder) {
  const Row* found = nullptr;
  for (const auto& [name, row] : table) {
    if (file.starts_with(name) && name.size() > folder.size()) {
      folder = name;
      found = &row;
    }
  }
  return found;
}

bool Allowed(const Row& row, const std::string& folder, const std::string& header) {
  if (row.anything || header.starts_with(folder)) {
    return true;
  }
  for (const std::string& may : row.may) {
    if (may.ends_with('/') ? header.starts_with(may) : header == may) {
      return true;
    }
  }
  return false;
}

// Every include of a file its folder may not make, as "file: header".
std::vector<std::string> Violations(const fs::path& root) {
  const std::map<std::string, Row> table = LayoutTable(root / kTableFile);
  std::vector<std::string> found;
  static const std::regex project_include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  static const std::regex system_include(R"(^\s*#\s*include\s+<([^>]+)>)");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string file = fs::relative(entry.path(), root).generic_string();
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h") ||
        file.starts_with("build")) {
      continue;
    }
    std::string folder;
    const Row* row = RowOf(table, file, folder);
    if (row == nullptr) {
      found.push_back(file + ": in no folder of the layout table");
      continue;
    }
    std::ifstream source(entry.path());
    for (std::string line; std::getline(source, line);) {
      std::smatch include;
      if (std::regex_search(line, include, project_include) &&
          !Allowed(*row, folder, include[1])) {
        found.push_back(file + ": " + std::string(include[1]));
      }
      if (std::regex_search(line, include, system_include) &&
          !SystemHeaderAllowed(*row, include[1])) {
        found.push_back(file + ": <" + std::string(include[1]) + ">");
      }
    }
  }
  return found;
}

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string Listed(const std::vector<std::string>& violations) {
  std::string listed;
  for (const std::string& violation : violations) {
    listed += violation + "\n";
  }
  return listed;
}

TEST(LayoutTest, TheTreeKeepsToTheLayoutTable) {
  ASSERT_TRUE(LayoutTable(fs::path(QRMX_SOURCE_DIR) / kTableFile).contains("run/"))
      << "no layout table in " << kTableFile;
  const std::vector<std::string> violations = Violations(QRMX_SOURCE_DIR);
  EXPECT_TRUE(violations.empty()) << Listed(violations);
}

// The check itself, on a small tree of its own: a header of a folder that is not named, a
// header of a named folder, a single named header, a system header where only the standard
// library may go, and a library's header where the row does not name the library (the station's
// record, which may not reach the line's database, nor link its libpq).
TEST(LayoutTest, ForbiddenIncludesAreFound) {
  const fs::path root = fs::temp_directory_path() / ("layout-test-" + std::to_string(getpid()));
  fs::remove_all(root);
  Write(root / kTableFile,
        "| folder | what it holds | what it may include |\n|---|---|---|\n"
        "| `run/` | the engine | the standard library only |\n"
        "| `serial/` | the port | Qt Core, the chunk limit from `run/receive_path.h` |\n"
        "| `ui/` | the window | `run/`, `serial/` |\n"
        "| `record/` | the station's record | `run/`, SQLite |\n"
        "| `line/` | the line's database | `record/`, libpq |\n");
  Write(root / "run/engine.cpp", "#include \"run/engine.h\"\n#include <vector>\n");
  Write(root / "run/bad.cpp", "#include \"ui/window.h\"\n#include <QString>\n#include <unistd.h>\n");
  Write(root / "serial/port.cpp", "#include \"run/receive_path.h\"\n#include \"run/engine.h\"\n");
  Write(root / "ui/window.cpp", "#include \"run/engine.h\"\n#include \"serial/port.h\"\n");
  Write(root / "record/store.cpp", "#include <sqlite3.h>\n#include <QString>\n");
  Write(root / "record/bad.cpp", "#include \"line/store.h\"\n#include <libpq-fe.h>\n");
  Write(root / "line/store.cpp",
        "#include \"record/store.h\"\n#include <libpq-fe.h>\n#include <sys/socket.h>\n");
  Write(root / "other/stray.cpp", "\n");
  std::vector<std::string> violations = Violations(root);
  std::sort(violations.begin(), violations.end());
  fs::remove_all(root);
  EXPECT_EQ(
      violations,
      (std::vector<std::string>{
          "other/stray.cpp: in no folder of the layout table", "record/bad.cpp: <libpq-fe.h>",
          "record/bad.cpp: line/store.h", "record/store.cpp: <QString>", "run/bad.cpp: <QString>",
          "run/bad.cpp: <unistd.h>", "run/bad.cpp: ui/window.h", "serial/port.cpp: run/engine.h"}))
      << Listed(violations);
}

}  // namespace
