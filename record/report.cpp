/*
 * Turns unit records and figures into text: a CSV header, one CSV line per unit, clock times and
 * percentages. A unit's values are laid out in the header's order, then each goes through the
 * formula guard and the quoting; the identity command is made printable before that. Nothing is
 * kept between calls.
 */
#include "record/report.h"

#include <cstdio>
#include <string_view>

namespace record {

namespace {

std::string Shown(const std::string& bytes) {
  std::string shown;
  for (const char c : bytes) {
    // Where plain char is signed, bytes from 0x80 up are negative and would pass the "< 0x20"
    // test; as unsigned they reach the last branch, so UTF-8 text comes through unchanged.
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
// guard, so it shows as the text it is.
std::string CsvField(std::string text) {
  // The guard runs before the quoting, so the apostrophe lands inside the quotes: =A,1 becomes
  // "'=A,1".
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string::npos) {
    text = "'" + text;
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
  // Rounding comes before the split, so a carry reaches the minutes: 59.6 becomes 60 and shows as
  // 0:01:00, and 3725.4 shows as 1:02:05.
  const auto whole = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

std::string PercentText(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", share * 100);
  return text;
}

std::string CsvHeader() {
  return "id,station,started_utc,started_local,ended_utc,ended_local,mac,sn,identity_command,"
         "verdict,ended_by,errors,elapsed_seconds\r\n";
}

std::string CsvLine(const UnitRecord& unit) {
  // The order must match CsvHeader, since nothing else ties a value to its name. A missing
  // identity command and an empty one both give an empty field.
  const std::string fields[] = {unit.id,
                                unit.station,
                                unit.started_utc,
                                unit.started_local,
                                unit.ended_utc,
                                unit.ended_local,
                                unit.mac,
                                unit.sn,
                                Shown(unit.identity_command.value_or("")),
                                unit.verdict,
                                unit.ended_by,
                                unit.errors,
                                std::to_string(unit.elapsed_seconds)};
  std::string line;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i > 0) {
      line += ',';
    }
    line += CsvField(fields[i]);
  }
  return line + "\r\n";
}

}  // namespace record
