#pragma once

// What the line keeps of its units as they arrive, and the same counted from the units
// themselves, each as one text that the two must equal: for the tests, and for the benchmark
// that checks a filled line's figures.

// Each SN's first and latest unit and its units, as kept, and as counted from the units
// themselves (by start, then id, as summary orders an SN's units).
inline constexpr char kKept[] =
    "SELECT coalesce(string_agg(sn || ':' || first_id || '/' || first_verdict || ',' || "
    "latest_id || '/' || latest_verdict || ',' || units, ' ' ORDER BY sn), '') FROM unit_serials";
inline constexpr char kFromScratch[] =
    "SELECT coalesce(string_agg(sn || ':' || first_id || '/' || first_verdict || ',' || "
    "latest_id || '/' || latest_verdict || ',' || units, ' ' ORDER BY sn), '') FROM (SELECT "
    "sn, (array_agg(id ORDER BY started_utc, id))[1] AS first_id, (array_agg(verdict ORDER BY "
    "started_utc, id))[1] AS first_verdict, (array_agg(id ORDER BY started_utc DESC, id "
    "DESC))[1] AS latest_id, (array_agg(verdict ORDER BY started_utc DESC, id DESC))[1] AS "
    "latest_verdict, count(*) AS units FROM units WHERE sn <> '' GROUP BY sn) counted";

// The figures per day, hour and station, as kept and as counted from the units themselves: a
// serial number is counted at its first unit's hour and station, with whether that unit passed
// and whether its latest did.
inline constexpr char kFiguresKept[] =
    "SELECT coalesce(string_agg(concat_ws(',', day, hour, station, units, passed, failed, "
    "without_verdict, not_armed, serials, first_passes, final_passes), ' ' ORDER BY day, hour, "
    "station), '') FROM unit_figures WHERE units > 0";
inline constexpr char kFiguresFromScratch[] =
    "SELECT coalesce(string_agg(cell, ' ' ORDER BY cell), '') FROM (SELECT concat_ws(',', "
    "substr(started_local, 1, 10), substr(started_local, 12, 2), station, count(*), count(*) "
    "FILTER (WHERE verdict = 'PASS'), count(*) FILTER (WHERE verdict = 'FAIL'), count(*) FILTER "
    "(WHERE verdict = 'none'), count(*) FILTER (WHERE sn = ''), count(*) FILTER (WHERE first), "
    "count(*) FILTER (WHERE first AND verdict = 'PASS'), count(*) FILTER (WHERE first AND latest "
    "= 'PASS')) AS cell FROM (SELECT u.*, sn <> '' AND row_number() OVER tries = 1 AS first, "
    "last_value(verdict) OVER tries AS latest FROM units u WINDOW tries AS (PARTITION BY sn ORDER "
    "BY started_utc, id ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)) t GROUP BY "
    "substr(started_local, 1, 10), substr(started_local, 12, 2), station) cells";

// The failures' lines per day and station, and the times in whole seconds of the units with a
// verdict, as kept and as counted from the units.
inline constexpr char kFailuresKept[] =
    "SELECT coalesce(string_agg(concat_ws(',', day, station, line, units), ' ' ORDER BY day, "
    "station, line), '') FROM unit_failures WHERE units > 0";
inline constexpr char kFailuresFromScratch[] =
    "SELECT coalesce(string_agg(concat_ws(',', day, station, line, units), ' ' ORDER BY day, "
    "station, line), '') FROM (SELECT day, station, line, count(*) AS units FROM (SELECT "
    "substr(started_local, 1, 10) AS day, station, regexp_split_to_table(errors, E'\\n') AS "
    "line FROM units WHERE verdict = 'FAIL') l WHERE line <> '' AND line NOT LIKE 'done=%' "
    "GROUP BY 1, 2, 3) counted";
inline constexpr char kTimesKept[] =
    "SELECT coalesce(string_agg(concat_ws(',', day, station, second, units), ' ' ORDER BY day, "
    "station, second), '') FROM unit_times WHERE units > 0";
inline constexpr char kTimesFromScratch[] =
    "SELECT coalesce(string_agg(concat_ws(',', day, station, second, units), ' ' ORDER BY day, "
    "station, second), '') FROM (SELECT substr(started_local, 1, 10) AS day, station, "
    "floor(extract(epoch FROM ended_utc::timestamptz - started_utc::timestamptz)) AS second, "
    "count(*) AS units FROM units WHERE verdict <> 'none' GROUP BY 1, 2, 3) counted";
