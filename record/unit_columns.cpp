#include "record/unit_columns.h"

#include <QByteArray>

namespace record {

std::string PackTranscript(const std::string& transcript) {
  const QByteArray compressed = qCompress(
      QByteArray::fromRawData(transcript.data(), static_cast<qsizetype>(transcript.size())));
  if (static_cast<std::size_t>(compressed.size()) < transcript.size()) {
    return 'z' + compressed.toStdString();
  }
  return 'r' + transcript;
}

std::string UnpackTranscript(const std::string& packed) {
  if (packed.empty()) {
    return {};
  }
  if (packed[0] == 'z') {
    return qUncompress(QByteArray(packed.data() + 1, static_cast<qsizetype>(packed.size() - 1)))
        .toStdString();
  }
  return packed.substr(1);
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

std::string ColumnDefinitions(const SqlTypes& types) {
  std::string lines;
  for (const UnitColumn& column : kUnitColumns) {
    lines.append("  ").append(column.name).append(" ");
    switch (column.kind) {
      case ColumnKind::kKey:
        lines.append(types.text).append(" PRIMARY KEY");
        break;
      case ColumnKind::kText:
        lines.append(types.text).append(" NOT NULL");
        break;
      case ColumnKind::kVerdict:
        lines.append(types.text).append(" NOT NULL CHECK (verdict IN ('PASS', 'FAIL', 'none'))");
        break;
      case ColumnKind::kCommand:
        lines.append(types.bytes);
        break;
      case ColumnKind::kInteger:
        lines.append(types.integer).append(" NOT NULL");
        break;
      case ColumnKind::kTranscript:
        lines.append(types.bytes).append(" NOT NULL");
        break;
    }
    lines.append(",\n");
  }
  return lines;
}

}  // namespace record
