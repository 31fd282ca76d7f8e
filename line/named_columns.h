#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "line/line_store.h"

namespace line {

// A query's columns, each an SQL expression read back by its name, so that no code counts the
// columns of a query written elsewhere.
struct Column {
  std::string_view name;
  std::string sql;
};

class Columns {
 public:
  Columns(std::initializer_list<Column> columns) : columns_(columns) {}
  // The expressions, as a SELECT lists them.
  std::string Select() const {
    std::string select;
    for (const Column& column : columns_) {
      select += (select.empty() ? "" : ", ") + column.sql;
    }
    return select;
  }
  // Where a column is; a name the query does not have is this program's fault.
  int At(std::string_view name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].name == name) {
        return static_cast<int>(i);
      }
    }
    throw std::logic_error("no column " + std::string(name));
  }

 private:
  std::vector<Column> columns_;
};

// A row, its cells by their columns' names.
class Named {
 public:
  Named(const LineStore::Row& row, const Columns& columns) : row_(row), columns_(columns) {}
  std::string Text(std::string_view name) const { return row_.Text(columns_.At(name)); }
  bool True(std::string_view name) const { return Text(name) == "true"; }
  bool IsNull(std::string_view name) const { return row_.IsNull(columns_.At(name)); }
  std::int64_t Integer(std::string_view name) const { return row_.Integer(columns_.At(name)); }
  int Count(std::string_view name) const { return static_cast<int>(Integer(name)); }
  std::optional<std::int64_t> IntegerOrNone(std::string_view name) const {
    return IsNull(name) ? std::nullopt : std::optional(Integer(name));
  }

 private:
  const LineStore::Row& row_;
  const Columns& columns_;
};

}  // namespace line
