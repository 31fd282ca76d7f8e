/*
 * Packs a unit's transcript into its stored bytes and unpacks it again, and builds the SQL text
 * for the units table from kUnitColumns. PackTranscript puts a marker byte in front that
 * UnpackTranscript goes by, and ShownTranscript adds a notice when the result is not whole. The
 * table's first form and a column added by migration both take their types from ColumnDefinition,
 * so the two agree. The functions keep no state and run no SQL.
 */
#include "record/unit_columns.h"

#include <QByteArray>
#include <zlib.h>

#include <array>

namespace record {

std::string PackTranscript(const std::string& transcript) {
  const QByteArray compressed = qCompress(
      QByteArray::fromRawData(transcript.data(), static_cast<qsizetype>(transcript.size())));
  // Only strictly smaller output is worth unpacking later. An empty transcript goes raw, so it is
  // stored as the single byte 'r'.
  if (static_cast<std::size_t>(compressed.size()) < transcript.size()) {
    return 'z' + compressed.toStdString();
  }
  return 'r' + transcript;
}

// zlib itself rather than qUncompress: qUncompress trusts the length a row claims and grows
// its buffer until the stream ends, so a small row could ask for gigabytes.
Unpacked UnpackTranscript(std::string_view packed, std::size_t limit) {
  if (packed.empty()) {
    return {};
  }
  if (packed[0] != 'z') {
    packed.remove_prefix(1);
    return {std::string(packed.substr(0, limit)), packed.size() <= limit};
  }
  constexpr std::size_t kClaimedLength = 4;  // what qCompress puts before the stream
  if (packed.size() < 1 + kClaimedLength) {
    return {{}, false};
  }
  packed.remove_prefix(1 + kClaimedLength);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    return {{}, false};
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  Unpacked unpacked;
  std::array<char, 64 * 1024> chunk;
  int status = Z_OK;
  // The limit is checked between chunks, so at most one 64 KiB chunk overshoots it. At exactly the
  // limit one more pass must tell a finished stream from a longer one, hence <=. Input that runs
  // out early makes inflate return Z_BUF_ERROR, which ends the loop.
  while (status == Z_OK && unpacked.bytes.size() <= limit) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&stream, Z_NO_FLUSH);
    unpacked.bytes.append(chunk.data(), chunk.size() - stream.avail_out);
  }
  inflateEnd(&stream);
  // A stream can end and still be too long: with a limit of 10, a 12-byte text ends within the
  // first chunk, yet is not whole and is cut to 10.
  unpacked.whole = status == Z_STREAM_END && unpacked.bytes.size() <= limit;
  if (unpacked.bytes.size() > limit) {
    unpacked.bytes.resize(limit);
  }
  return unpacked;
}

std::string ShownTranscript(std::string_view packed) {
  Unpacked unpacked = UnpackTranscript(packed);
  if (!unpacked.whole) {
    unpacked.bytes += "\n[the stored console output is damaged or unpacks to more than " +
                      std::to_string(kLargestTranscript) + " bytes: only what comes before is shown]\n";
  }
  return std::move(unpacked.bytes);
}

std::string JoinColumns(std::size_t count, std::string_view separator,
                        const std::function<std::string(const UnitColumn&)>& spell) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      joined += separator;
    }
    joined += spell(kUnitColumns[i]);
  }
  return joined;
}

std::string ColumnNames(bool with_transcript) {
  return JoinColumns(with_transcript ? kUnitColumns.size() : kListedColumns, ", ",
                     [](const UnitColumn& column) { return std::string(column.name); });
}

std::string ColumnDefinition(const UnitColumn& column, const SqlTypes& types) {
  switch (column.kind) {
    case ColumnKind::kKey:
      return std::string(types.text) + " PRIMARY KEY";
    case ColumnKind::kText:
      return std::string(types.text) + " NOT NULL";
    case ColumnKind::kVerdict:
      // The check names the column literally, so this kind fits only a column called verdict.
      return std::string(types.text) + " NOT NULL CHECK (verdict IN ('PASS', 'FAIL', 'none'))";
    case ColumnKind::kCommand:
      // Nullable, so that no command stays distinct from an empty one.
      return types.bytes;
    case ColumnKind::kInteger:
      return std::string(types.integer) + " NOT NULL";
    case ColumnKind::kTranscript:
      return std::string(types.bytes) + " NOT NULL";
  }
  return {};
}

std::string ColumnDefinitions(const SqlTypes& types, bool first_version_only) {
  std::string lines;
  for (const UnitColumn& column : kUnitColumns) {
    // Left to AddUnitsColumn, whose ALTER TABLE would fail if the column were there already.
    if (first_version_only && column.added_later) {
      continue;
    }
    lines.append(lines.empty() ? "" : ",\n")
        .append("  ")
        .append(column.name)
        .append(" ")
        .append(ColumnDefinition(column, types));
  }
  return lines;
}

std::string UnitsTableAsFirstMade(const SqlTypes& types, const std::string& more_columns) {
  return "CREATE TABLE units (\n" + ColumnDefinitions(types, /*first_version_only=*/true) +
         more_columns + "\n);";
}

std::string AddUnitsColumn(std::string_view name, const SqlTypes& types) {
  for (const UnitColumn& column : kUnitColumns) {
    if (column.name == name) {
      // Rows already in the table need a value for a NOT NULL column, hence the default; a command
      // may be NULL and needs none. With text spelled TEXT, a kText column named shift gets "shift
      // TEXT NOT NULL DEFAULT ''".
      const char* empty = column.kind == ColumnKind::kInteger   ? " DEFAULT 0"
                          : column.kind == ColumnKind::kCommand ? ""
                                                                : " DEFAULT ''";
      return "ALTER TABLE units ADD COLUMN " + std::string(name) + " " +
             ColumnDefinition(column, types) + empty + ";";
    }
  }
  return "SELECT unknown_column_" + std::string(name) + ";";  // fails the migration, loudly
}

}  // namespace record
