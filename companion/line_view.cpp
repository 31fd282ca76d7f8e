/*
 * Turns the line's database into what a live page shows: today's figures as one JSON object, the
 * units found under a MAC or SN as a JSON array, and one unit's transcript as plain text. LineNow
 * makes its reads one after another in a single snapshot, so that the stations, the line's figures
 * and the failures agree with each other. The two lookups take no such snapshot. The store is
 * shared by reference between calls, so LineNow must end its transaction before it returns. A
 * failed read gives an empty optional, with the reason left in `error`.
 */
#include "companion/line_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>

#include "companion/line_reports.h"
#include "line/line_store.h"
#include "line/station_state.h"

namespace companion {

namespace {

using Row = line::LineStore::Row;

QString Text(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A NULL column becomes JSON null, so that the page can tell "no value" from 0.
QJsonValue NumberOrNull(const Row& row, int index) {
  return row.IsNull(index) ? QJsonValue() : QJsonValue(static_cast<double>(row.Integer(index)));
}

// A share of 0.985 goes out as 98.5; a missing share goes out as null, not as 0.
QJsonValue Percent(std::optional<double> share) {
  return share ? QJsonValue(*share * 100) : QJsonValue();
}

// Ages are the server's: seconds before the snapshot's time.
const std::string kStationsSql =
    "SELECT station, tool_version, state, step::text, unit_mac, unit_sn, "
    "extract(epoch FROM now() - unit_started)::bigint::text, day, passed::text, failed::text, "
    "waiting::text, coalesce(to_char(waiting_since AT TIME ZONE 'UTC', "
    "'YYYY-MM-DD HH24:MI:SS'), ''), extract(epoch FROM now() - waiting_since)::bigint::text, "
    "trouble, extract(epoch FROM now() - heard_at)::bigint::text "
    "FROM station_states ORDER BY station COLLATE \"C\" LIMIT " +
    std::to_string(kStationsShown);

// A failure's messages as the page lists them: their first 2000 characters (the companion's
// export has them all), so that the page's data stays small however long they grew.
constexpr int kFailureTextShown = 2000;

// The day is matched on the first ten characters of the local start time, so $1 must be a day
// written in that same form. The id breaks ties between units started at the same moment, so that
// the LIMIT cuts at a settled place.
const std::string kLastFailuresSql =
    "SELECT id, station, started_local, mac, sn, left(errors, " +
    std::to_string(kFailureTextShown) + ") FROM units "
    "WHERE substr(started_local, 1, 10) = $1 AND verdict = 'FAIL' "
    "ORDER BY started_utc DESC, id LIMIT " +
    std::to_string(kLastFailuresShown);

// A station's units are kept under its name and port; its state under its name.
std::string StationOf(const std::string& unit_station) {
  // Cuts at the last slash, so "A/B/1" gives "A/B". Without a slash rfind returns npos and substr
  // keeps the whole name.
  return unit_station.substr(0, unit_station.rfind('/'));
}

// Today's first-pass yield of each station, over its ports.
std::map<std::string, DaySummary> ByStation(const std::vector<DaySummary>& station_days) {
  std::map<std::string, DaySummary> stations;
  for (const DaySummary& day : station_days) {
    // Adds up the counts rather than averaging the ports' yields: 9 of 10 on one port and 1 of 2
    // on another make 10 of 12, not the mean of 90% and 50%. Only these two counts are filled in,
    // so nothing else may be read from the sums.
    DaySummary& station = stations[StationOf(day.station)];
    station.serials += day.serials;
    station.first_passes += day.first_passes;
  }
  return stations;
}

std::optional<QJsonArray> Stations(line::LineStore& store,
                                   const std::map<std::string, DaySummary>& yields,
                                   std::string& error) {
  QJsonArray stations;
  const bool read = store.Read(
      kStationsSql, {},
      [&](const Row& row) {
        const std::string name = row.Text(0);
        // A station without units today has no entry here, and its first_pass goes out as null.
        const auto yield = yields.find(name);
        // The indexes follow the column order of kStationsSql: a column put in the middle there
        // shifts those after it here.
        stations.append(QJsonObject{
            {"station", Text(name)},
            {"version", Text(row.Text(1))},
            {"state", Text(row.Text(2))},
            {"step", static_cast<double>(row.Integer(3))},
            {"steps", line::ScriptSteps()},
            {"mac", Text(row.Text(4))},
            {"sn", Text(row.Text(5))},
            {"running_s", NumberOrNull(row, 6)},
            {"day", Text(row.Text(7))},
            {"passed", static_cast<double>(row.Integer(8))},
            {"failed", static_cast<double>(row.Integer(9))},
            {"first_pass",
             yield == yields.end() ? QJsonValue() : Percent(yield->second.first_pass_yield())},
            {"waiting", static_cast<double>(row.Integer(10))},
            {"waiting_since", Text(row.Text(11))},
            {"waiting_s", NumberOrNull(row, 12)},
            {"trouble", Text(row.Text(13))},
            {"heard_s", static_cast<double>(row.Integer(14))}});
      },
      error);
  // No stations at all is an empty array, not a failure. Rows gathered before a read failed are
  // dropped.
  return read ? std::optional(stations) : std::nullopt;
}

std::optional<QJsonArray> LastFailures(line::LineStore& store, const std::string& today,
                                       std::string& error) {
  QJsonArray failures;
  const bool read = store.Read(
      kLastFailuresSql, {today},
      [&](const Row& row) {
        failures.append(QJsonObject{{"id", Text(row.Text(0))},
                                    {"station", Text(row.Text(1))},
                                    {"started", Text(row.Text(2))},
                                    {"mac", Text(row.Text(3))},
                                    {"sn", Text(row.Text(4))},
                                    {"errors", Text(row.Text(5))}});
      },
      error);
  return read ? std::optional(failures) : std::nullopt;
}

QJsonObject LineFigures(const std::vector<DaySummary>& days) {
  // The caller's filter covers a single day, so the front entry is that day. With no entry the
  // figures come from a default DaySummary.
  const DaySummary today = days.empty() ? DaySummary{} : days.front();
  QJsonArray top;
  for (const auto& [message, units] : today.top_failures) {
    top.append(QJsonObject{{"message", Text(message)}, {"units", units}});
  }
  return {{"units", today.units},
          {"passed", today.passed},
          {"failed", today.failed},
          {"first_pass", Percent(today.first_pass_yield())},
          {"final_yield", Percent(today.final_yield())},
          {"top_failures", top}};
}

std::string Json(const QJsonDocument& document) {
  return document.toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

std::optional<std::string> LineNow(line::LineStore& store, const std::string& today,
                                   std::string& error) {
  LineReports reports(store);
  UnitFilter day;
  day.from_day = day.to_day = today;
  std::optional<std::string> line;
  if (reports.ReadOneSnapshot(error)) {
    // Each step runs only when the one before it succeeded, so `error` still holds the first
    // failure's reason at the end. For the same reason a set `failures` proves that `days` and
    // `stations` are set too, which the dereferences below rely on.
    const auto days = reports.Summary(day, false, error);
    const auto station_days = days ? reports.Summary(day, true, error) : std::nullopt;
    const auto stations =
        station_days ? Stations(store, ByStation(*station_days), error) : std::nullopt;
    const auto failures = stations ? LastFailures(store, today, error) : std::nullopt;
    if (failures) {
      line = Json(QJsonDocument(QJsonObject{{"today", Text(today)},
                                            {"stations", *stations},
                                            {"line", LineFigures(*days)},
                                            {"failures", *failures}}));
    }
  }
  // The rollback also runs after a failed step. It reports into a string of its own, so that the
  // reason in `error` is not overwritten.
  std::string ended;
  store.Run("ROLLBACK", ended);  // the next read takes a snapshot of its own
  return line;
}

std::optional<std::string> FoundUnits(line::LineStore& store, const std::string& mac_or_sn,
                                      std::string& error) {
  QJsonArray units;
  // The one parameter is compared with both columns. Only a MAC's letter case is evened out; its
  // separators must be as stored, and an SN must match exactly.
  const bool read = store.Read(
      "SELECT id, station, started_local, mac, sn, verdict, ended_by FROM units "
      "WHERE mac = upper($1) OR sn = $1 ORDER BY started_utc DESC, id LIMIT " +
          std::to_string(kFoundAtMost),
      {mac_or_sn},
      [&](const Row& row) {
        units.append(QJsonObject{{"id", Text(row.Text(0))},
                                 {"station", Text(row.Text(1))},
                                 {"started", Text(row.Text(2))},
                                 {"mac", Text(row.Text(3))},
                                 {"sn", Text(row.Text(4))},
                                 {"verdict", Text(row.Text(5))},
                                 {"ended_by", Text(row.Text(6))}});
      },
      error);
  // When nothing matches, the answer is the text "[]"; an empty optional means that the read
  // failed.
  return read ? std::optional(Json(QJsonDocument(units))) : std::nullopt;
}

std::optional<std::string> TranscriptOf(line::LineStore& store, const std::string& id,
                                        std::string& error) {
  LineReports reports(store);
  const std::optional<record::UnitRecord> unit = reports.Unit(id, error);
  return unit ? std::optional(unit->transcript) : std::nullopt;
}

}  // namespace companion
