#include "record/report_sql.h"

namespace record {

std::string SummarySql(const SummaryDialect& dialect, const std::string& where, bool by_station) {
  const std::string keys = by_station ? "day, station" : "day";
  const auto count_where = [&](const std::string& condition) {
    return ", " + dialect.result("count(*) FILTER (WHERE " + condition + ")");
  };
  // Each serial number's first unit in the record, with its verdict and its latest unit's, for
  // the serial numbers of the units taken: tried before the range, a serial number belongs to
  // an earlier group, and its units in the range are retests.
  const std::string first_units =
      "SELECT id, verdict AS first_verdict, latest_verdict FROM (SELECT id, verdict, "
      "row_number() OVER tries AS nth, last_value(verdict) OVER tries AS latest_verdict FROM "
      "units WHERE sn IN (SELECT sn FROM u WHERE sn <> '') WINDOW tries AS (PARTITION BY sn "
      "ORDER BY started_utc, id ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)) "
      "tries WHERE nth = 1";
  return "WITH u AS (SELECT id, sn, verdict, substr(started_local, 1, 10) AS day, station, " +
         std::string(dialect.unit_milliseconds) + " AS ms FROM units WHERE " + where +
         "), first_units AS (" + first_units + ") SELECT " + keys + ", " +
         dialect.result("count(*)") + count_where("verdict = 'PASS'") +
         count_where("verdict = 'FAIL'") + count_where("verdict = 'none'") +
         count_where("sn = ''") + ", " + dialect.result("count(first_units.id)") +
         count_where("first_verdict = 'PASS'") + count_where("latest_verdict = 'PASS'") +
         dialect.more_columns + " FROM u LEFT JOIN first_units USING (id) GROUP BY " + keys +
         " ORDER BY day" + (by_station ? std::string(", station") + dialect.station_order : "");
}

}  // namespace record
