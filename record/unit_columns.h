#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "record/unit_record.h"

namespace record {

// What a column of the units table holds, which decides how each store spells its type, binds
// its value and reads it back.
enum class ColumnKind {
  kKey,         // the unit's id: text, unique
  kText,        // text, never NULL
  kVerdict,     // text: PASS, FAIL or none
  kCommand,     // bytes, NULL when none was written
  kInteger,     // a whole number
  kTranscript,  // bytes, packed (see PackTranscript); read only where a unit's whole story is
};

using UnitMember = std::variant<std::string UnitRecord::*, std::optional<std::string> UnitRecord::*,
                                std::int64_t UnitRecord::*>;

struct UnitColumn {
  std::string_view name;
  UnitMember member;
  ColumnKind kind;
  // Added after the first version of the record: a unit kept before (a journal's line, say)
  // has none, and takes the column's empty value.
  bool added_later = false;
};

// The units table's columns in both stores, in their order; each store adds its own
// bookkeeping columns after them.
#ifdef QRMX_TEST_BUILD_EXTRA_COLUMN
inline constexpr std::size_t kExtraColumns = 1;
#else
inline constexpr std::size_t kExtraColumns = 0;
#endif
inline constexpr std::array<UnitColumn, 14 + kExtraColumns> kUnitColumns = {{
    {"id", &UnitRecord::id, ColumnKind::kKey},
    {"station", &UnitRecord::station, ColumnKind::kText},
    {"started_utc", &UnitRecord::started_utc, ColumnKind::kText},
    {"started_local", &UnitRecord::started_local, ColumnKind::kText},
    {"ended_utc", &UnitRecord::ended_utc, ColumnKind::kText},
    {"ended_local", &UnitRecord::ended_local, ColumnKind::kText},
    {"mac", &UnitRecord::mac, ColumnKind::kText},
    {"sn", &UnitRecord::sn, ColumnKind::kText},
    {"identity_command", &UnitRecord::identity_command, ColumnKind::kCommand},
    {"verdict", &UnitRecord::verdict, ColumnKind::kVerdict},
    {"ended_by", &UnitRecord::ended_by, ColumnKind::kText},
    {"errors", &UnitRecord::errors, ColumnKind::kText},
    {"elapsed_seconds", &UnitRecord::elapsed_seconds, ColumnKind::kInteger},
#ifdef QRMX_TEST_BUILD_EXTRA_COLUMN
    {"shift", &UnitRecord::shift, ColumnKind::kText, /*added_later=*/true},
#endif
    {"transcript", &UnitRecord::transcript, ColumnKind::kTranscript},
}};

// Every column but the transcript, which comes last: what lists, exports and reports read.
inline constexpr std::size_t kListedColumns = kUnitColumns.size() - 1;
static_assert(kUnitColumns.back().kind == ColumnKind::kTranscript);

// The usual overload set for std::visit: one lambda per type.
template <typename... Lambdas>
struct Overloaded : Lambdas... {
  using Lambdas::operator()...;
};

// Calls `visitor` with the unit's value in the column: a std::string, an
// std::optional<std::string> or an std::int64_t, const when the unit is.
template <typename Unit, typename Visitor>
decltype(auto) VisitValue(Unit& unit, const UnitColumn& column, Visitor&& visitor) {
  return std::visit([&](auto member) -> decltype(auto) { return visitor(unit.*member); },
                    column.member);
}

// The transcript as stored: zlib-compressed when that makes it smaller. The first byte says
// which: 'z' compressed (the length it claims in four bytes, big-endian, then a zlib stream, as
// qCompress makes it), 'r' raw.
std::string PackTranscript(const std::string& transcript);

// A tool keeps at most 2 MiB of a unit's console (UnitRecorder::kKeptTranscript) with its notes:
// anything that unpacks beyond this was not written by a tool, whatever its length claims.
inline constexpr std::size_t kLargestTranscript = 4 * 1024 * 1024;

// A stored transcript unpacked to at most `limit` bytes: `whole` is false when there was more
// (or the packed bytes are damaged), and `bytes` then holds what came before.
struct Unpacked {
  std::string bytes;
  bool whole = true;
};
Unpacked UnpackTranscript(std::string_view packed, std::size_t limit = kLargestTranscript);
// What a reader shows: the bytes, with a line saying so when they are not whole.
std::string ShownTranscript(std::string_view packed);

// One unit from the first `columns` cells of a row, in the table's order, as a store reads
// them: `cells.Text(i)` a text or bytes, `cells.IsNull(i)`, `cells.Integer(i)`.
template <typename Cells>
UnitRecord ReadUnit(const Cells& cells, std::size_t columns) {
  UnitRecord unit;
  for (std::size_t i = 0; i < columns; ++i) {
    const UnitColumn& column = kUnitColumns[i];
    const int index = static_cast<int>(i);
    VisitValue(unit, column,
               Overloaded{[&](std::string& text) {
                            text = column.kind == ColumnKind::kTranscript
                                       ? ShownTranscript(cells.Text(index))
                                       : cells.Text(index);
                          },
                          [&](std::optional<std::string>& bytes) {
                            if (!cells.IsNull(index)) {
                              bytes = cells.Text(index);
                            }
                          },
                          [&](std::int64_t& number) { number = cells.Integer(index); }});
  }
  return unit;
}

// Every column's value of the unit into a statement, as a store binds them:
// `cells.Text(i, text)`, `cells.Bytes(i, optional bytes)`, `cells.Integer(i, number)`.
template <typename Cells>
void BindUnit(Cells& cells, const UnitRecord& unit) {
  for (std::size_t i = 0; i < kUnitColumns.size(); ++i) {
    const UnitColumn& column = kUnitColumns[i];
    const int index = static_cast<int>(i);
    VisitValue(unit, column,
               Overloaded{[&](const std::string& text) {
                            if (column.kind == ColumnKind::kTranscript) {
                              cells.Bytes(index, PackTranscript(text));
                            } else {
                              cells.Text(index, text);
                            }
                          },
                          [&](const std::optional<std::string>& bytes) {
                            cells.Bytes(index, bytes);
                          },
                          [&](std::int64_t number) { cells.Integer(index, number); }});
  }
}

// The first `count` columns, each as `spell` writes it, joined by `separator`.
std::string JoinColumns(std::size_t count, std::string_view separator,
                        const std::function<std::string(const UnitColumn&)>& spell);
// The column names "id, station, ...": the listed columns, or all of them with the transcript.
std::string ColumnNames(bool with_transcript);
// How a store's SQL dialect names the three types the columns are made of.
struct SqlTypes {
  const char* text;
  const char* bytes;
  const char* integer;
};

// A column's type and constraints in the store's dialect: "TEXT NOT NULL".
std::string ColumnDefinition(const UnitColumn& column, const SqlTypes& types);
// One line "  <name> <type and constraints>" per column, joined by ",\n", in the store's
// dialect: every column, or those of the record's first version.
std::string ColumnDefinitions(const SqlTypes& types, bool first_version_only);

// Both stores' tables go version by version, each store with its own list of numbered
// migrations (record/station_schema.h, line/line_schema.h); these two are the units' part of
// them. Adding a column of units: its member in UnitRecord, its entry in kUnitColumns
// (added_later), and a migration AddUnitsColumn("name", ...) at the end of each list.

// The units table as the first version made it, the columns there from the start, followed by
// `more_columns` (",\n  name type ..."), the store's own.
std::string UnitsTableAsFirstMade(const SqlTypes& types, const std::string& more_columns);
// The migration that adds a column of units, from its entry in kUnitColumns (marked
// added_later): empty in the units there already.
std::string AddUnitsColumn(std::string_view name, const SqlTypes& types);

}  // namespace record
