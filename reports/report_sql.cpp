#include "reports/report_sql.h"

#include "line/line_schema.h"
#include "reports/report.h"

namespace reports {

std::string SummarySql(const SummaryDialect& dialect, const std::string& where, bool by_station,
                       bool every_unit) {
  const std::string keys = by_station ? "day, station" : "day";
  const auto count_where = [&](const std::string& condition) {
    return ", " + dialect.result("count(*) FILTER (WHERE " + condition + ")");
  };
  // The units taken, and every unit of their serial numbers before and after them, each with
  // its place among its serial number's units and the verdict of the latest of them: a serial
  // number tried before the range belongs to an earlier group, and its units taken are retests.
  // The units taken are then counted: `where` holds for them alone. One pass, no join: SQLite
  // would join two such answers unit by unit. The units come in two parts, those without an SN
  // and those of the serial numbers, so that each part is found by its index (a day's, an SN's)
  // where an OR of the two would read the whole table; over every unit, the table is read
  // once.
  const std::string columns =
      "id, sn, verdict, started_local, started_utc, ended_utc, mac, station" +
      std::string(dialect.time_columns);
  const std::string units = every_unit
                                ? std::string("units")
                                : "(SELECT " + columns + " FROM units WHERE (" + where +
                                      ") AND sn = '' UNION ALL SELECT " + columns +
                                      " FROM units WHERE sn IN (SELECT sn FROM units WHERE (" +
                                      where + ") AND sn <> '')) AS units";
  const std::string tries =
      "SELECT id, sn, verdict, started_local, mac, station, substr(started_local, 1, 10) AS "
      "day, " +
      std::string(dialect.unit_milliseconds) +
      " AS ms, row_number() OVER tries AS nth, last_value(verdict) OVER tries AS "
      "latest_verdict FROM " +
      units +
      " WINDOW tries AS (PARTITION BY sn ORDER BY started_utc, id ROWS BETWEEN UNBOUNDED "
      "PRECEDING AND UNBOUNDED FOLLOWING)";
  const std::string first = "sn <> '' AND nth = 1";
  return "WITH tries AS (" + tries + ") SELECT " + keys + ", " + dialect.result("count(*)") +
         count_where("verdict = 'PASS'") + count_where("verdict = 'FAIL'") +
         count_where("verdict = 'none'") + count_where("sn = ''") + count_where(first) +
         count_where(first + " AND verdict = 'PASS'") +
         count_where(first + " AND latest_verdict = 'PASS'") + dialect.more_columns +
         " FROM tries WHERE " + where + " GROUP BY " + keys + " ORDER BY day" +
         (by_station ? std::string(", station") + dialect.station_order : "");
}

std::string ErrorsCounted() {
  return line::ErrorsCountedSql("errors");
}

}  // namespace reports
