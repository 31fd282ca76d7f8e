#include "record/unit_columns.h"

namespace record {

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

std::string ColumnDefinitions(const std::function<std::string(ColumnKind)>& type_of) {
  std::string lines;
  for (const UnitColumn& column : kUnitColumns) {
    lines.append("  ").append(column.name).append(" ").append(type_of(column.kind)).append(",\n");
  }
  return lines;
}

}  // namespace record
