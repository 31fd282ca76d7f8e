#include "reports/report.h"

#include <cstdio>
#include <string_view>

#include "quoting/quoting.h"
#include "record/unit_columns.h"

namespace reports {

using record::ColumnKind;
using record::JoinColumns;
using record::kListedColumns;
using record::Overloaded;
using record::UnitColumn;
using record::VisitValue;

namespace {

std::string Shown(const std::string& bytes) {
  std::string shown;
  for (const char c : bytes) {
    // Where char is signed, a byte of 0x80 or more would be negative and pass for a control byte;
    // as unsigned, UTF-8 text goes through unchanged. ESC becomes \x1B.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

// A field of RFC 4180. A text that a spreadsheet would take for a formula (one that begins with
// '=', '+', '-', '@', TAB or CR: a crafted SN label, say) gets a leading apostrophe, the usual
// guard, so it shows as the text it is. For a terminal, the guarded text is then made visible.
std::string CsvField(std::string text, CsvTo to) {
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string::npos) {
    text = "'" + text;
  }
  if (to == CsvTo::kTerminal) {
    text = quoting::ForTerminal(text);
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c == '"' ? "\"\"" : std::string(1, c);
  }
  return quoted + "\"";
}

}  // namespace

std::string ClockText(double seconds) {
  // Adding a half and cutting off rounds to the nearest second for times of zero or more: 3725.6
  // gives 3726, shown as 1:02:06.
  const auto whole = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

std::string PercentText(std::optional<double> share) {
  if (!share) {
    return "-";
  }
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", *share * 100);
  return text;
}

std::string CsvHeader() {
  return JoinColumns(kListedColumns, ",",
                     [](const UnitColumn& column) { return std::string(column.name); }) +
         "\r\n";
}

std::string CsvLine(const UnitRecord& unit, CsvTo to) {
  // A terminal's ForTerminal shows the identity command's bytes itself (Shown's escapes would
  // show doubled).
  const auto written =
      Overloaded{[](const std::string& text) { return text; },
                 [&](const std::optional<std::string>& bytes) {
                   return to == CsvTo::kTerminal ? bytes.value_or("") : Shown(bytes.value_or(""));
                 },
                 [](std::int64_t number) { return std::to_string(number); }};
  return JoinColumns(kListedColumns, ",",
                     [&](const UnitColumn& column) {
                       return CsvField(VisitValue(unit, column, written), to);
                     }) +
         "\r\n";
}

}  // namespace reports
