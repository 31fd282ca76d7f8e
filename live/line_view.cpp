// What the live page shows, read from the line's database, in one file of some 600 lines: the
// line's snapshot, a station's day and the look-ups share the SQL and the JSON they make.
#include "live/line_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <utility>

#include "alerts/alert_posts.h"
#include "alerts/attention.h"
#include "line/line_schema.h"
#include "line/line_store.h"
#include "line/line_trouble.h"
#include "line/named_columns.h"
#include "line/station_state.h"
#include "record/trouble.h"
#include "reports/line_facts.h"
#include "reports/line_reports.h"
#include "reports/report_sql.h"

namespace live {

namespace {

using Row = line::LineStore::Row;

QString Text(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// This machine's clock, by which the alerts count their hold-offs.
std::int64_t LocalMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Cells of a row, each as text under its column's name.
QJsonObject TextsOf(const line::Named& row, std::initializer_list<std::string_view> names) {
  QJsonObject texts;
  for (const std::string_view name : names) {
    texts[QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))] =
        Text(row.Text(name));
  }
  return texts;
}

QJsonValue NumberOrNull(const line::Named& row, std::string_view name) {
  return row.IsNull(name) ? QJsonValue() : QJsonValue(static_cast<double>(row.Integer(name)));
}

QJsonValue Percent(std::optional<double> share) {
  return share ? QJsonValue(*share * 100) : QJsonValue();
}

// A failure's messages as the page lists them: their first 2000 characters (the companion's
// export has them all), so that the page's data stays small however long they grew.
constexpr int kFailureTextShown = 2000;

const line::Columns kFailureColumns{
    {"id", "id"},
    {"station", "left(station, 200)"},
    {"started", "to_char(" + line::TimeOrNull("started_utc") + " AT TIME ZONE $2, 'HH24:MI:SS')"},
    {"mac", "left(mac, 64)"},
    {"sn", "left(sn, 64)"},
    {"errors", "left(errors, " + std::to_string(kFailureTextShown) + ")"},
};
const std::string kLastFailuresSql = "SELECT " + kFailureColumns.Select() +
                                     " FROM units WHERE substr(started_local, 1, 10) = $1 AND "
                                     "verdict = 'FAIL' ORDER BY received_at DESC, id LIMIT " +
                                     std::to_string(kLastFailuresShown);

// The line's day ($1) and the day before, hour by hour: each hour's units, and of the units that
// are their serial number's first try, those that passed (the first pass, as the reports and
// the rules of attention count it), from the figures the line keeps. A unit's hour is its
// station's, as its day is.
const line::Columns kTrendColumns{
    {"today", "(day = $1::text)::text"},
    {"hour", "hour"},
    {"units", "sum(units)::text"},
    {"first_tries", "sum(serials)::text"},
    {"first_passes", "sum(first_passes)::text"},
};
const std::string kTrendSql =
    "SELECT " + kTrendColumns.Select() +
    " FROM unit_figures WHERE day IN ($1::text, to_char($1::text::date - 1, 'YYYY-MM-DD')) AND "
    "hour ~ '^([01][0-9]|2[0-3])$' GROUP BY day, hour HAVING sum(units) > 0";

// The day's ($1) failed units by their first message (its first 200 characters), the most
// frequent first: the first kParetoShown, then the rest together (with no message).
constexpr int kParetoShown = 10;
const std::string kParetoSql =
    "SELECT CASE WHEN place <= " + std::to_string(kParetoShown) +
    " THEN message END, sum(units)::text FROM (SELECT message, count(*) AS units, row_number() "
    "OVER (ORDER BY count(*) DESC, message COLLATE \"C\") AS place FROM (SELECT coalesce((SELECT "
    "left(line, 200) FROM regexp_split_to_table(" +
    reports::ErrorsCounted() + ", E'\\n') WITH ORDINALITY AS l(line, n) "
    "WHERE line <> '' AND left(line, 5) <> 'done=' ORDER BY n LIMIT 1), '') AS message FROM "
    "units WHERE verdict = 'FAIL' AND substr(started_local, 1, 10) = $1) failed GROUP BY "
    "message) placed GROUP BY 1 ORDER BY min(place)";

// Today's first-pass yield of each station and its units without a verdict, over its ports (a
// station's units are kept under its name and port, its state under its name).
std::map<std::string, reports::DaySummary> ByStation(
    const std::vector<reports::DaySummary>& station_days) {
  std::map<std::string, reports::DaySummary> stations;
  for (const reports::DaySummary& day : station_days) {
    reports::DaySummary& station = stations[record::SplitUnitStation(day.station).station];
    station.serials += day.serials;
    station.first_passes += day.first_passes;
    station.without_verdict += day.without_verdict;
  }
  return stations;
}

// A unit's station and its port, apart, as the page shows them.
void PutStationAndPort(QJsonObject& unit, const std::string& unit_station) {
  const record::StationAndPort apart = record::SplitUnitStation(unit_station);
  unit["station"] = Text(apart.station);
  unit["shown"] = Text(line::ShownSubject(apart.station));
  unit["port"] = Text(apart.port);
}

// Each station as the page shows it, with what it needs the engineer for, in the reader's order.
QJsonArray StationsJson(const reports::StationsNow& now,
                        const std::map<std::string, reports::DaySummary>& yields) {
  QJsonArray stations;
  for (const reports::StationNow& station : now.stations) {
    const alerts::StationFacts& facts = station.facts;
    QJsonArray needs;
    for (const alerts::Attention& need : station.needs) {
      needs.append(QJsonObject{{"rule", Text(need.rule)}, {"text", Text(need.text)}});
    }
    const auto yield = yields.find(facts.station);
    const auto ms = [](std::optional<std::int64_t> value) {
      return value ? QJsonValue(static_cast<double>(*value)) : QJsonValue();
    };
    stations.append(QJsonObject{
        {"station", Text(facts.station)},
        {"shown", Text(line::ShownSubject(facts.station))},
        {"version", Text(station.version)},
        {"state", Text(facts.state)},
        {"step", station.step},
        {"steps", line::ScriptSteps()},
        {"mac", Text(station.mac)},
        {"sn", Text(station.sn)},
        {"unit_started_ms", ms(station.unit_started_ms)},
        {"day", Text(station.day)},
        {"passed", station.passed},
        {"failed", station.failed},
        {"first_pass",
         yield == yields.end() ? QJsonValue() : Percent(yield->second.first_pass_yield())},
        {"no_verdict", yield == yields.end() ? 0 : yield->second.without_verdict},
        {"waiting", facts.waiting},
        {"waiting_since", Text(station.waiting_since.substr(0, 16))},
        {"waiting_since_ms", ms(station.waiting_since_ms)},
        {"failure", Text(station.failure)},
        {"heard_ms", ms(station.heard_ms)},
        {"heard_at", Text(station.heard_ms ? facts.heard_at : std::string())},
        {"added", Text(station.heard_ms ? std::string() : station.heard)},
        {"gone", facts.gone},
        {"trouble", Text(facts.trouble)},
        {"needs", needs}});
  }
  return stations;
}

// The rules as the page follows them: each rule's name, the tile's state that says it and the
// note beneath, and the limits the page counts by itself between reads; the notes of the
// states no rule gives.
QJsonObject RulesJson(const alerts::AttentionLimits& limits) {
  QJsonArray rules;
  for (const alerts::Rule& rule : alerts::Rules()) {
    rules.append(QJsonObject{{"rule", Text(std::string(rule.name))},
                             {"shown_as", Text(std::string(rule.shown_as))},
                             {"out_of_touch", rule.out_of_touch},
                             {"note", rule.note != nullptr ? Text(rule.note(limits)) : ""},
                             {"when", Text(rule.when(limits))}});
  }
  QJsonObject states;
  for (const alerts::TileState& state : {alerts::kRefusedTile, alerts::kNeverHeardTile}) {
    states[Text(std::string(state.state))] = Text(std::string(state.note));
  }
  return {{"rules", rules},
          {"states", states},
          {"silent_after_s", limits.silent_after_seconds},
          {"waiting_longer_s", limits.waiting_longer_seconds}};
}

std::optional<QJsonArray> LastFailures(line::LineStore& store, const std::string& today,
                                       const std::string& zone, std::string& error) {
  QJsonArray failures;
  const bool read = store.Read(
      kLastFailuresSql, {today, zone},
      [&](const Row& each) {
        const line::Named row(each, kFailureColumns);
        QJsonObject failure = TextsOf(row, {"id", "started", "mac", "sn", "errors"});
        PutStationAndPort(failure, row.Text("station"));
        failures.append(failure);
      },
      error);
  return read ? std::optional(failures) : std::nullopt;
}

struct Hour {
  double units = 0;
  double first_tries = 0;
  double first_passes = 0;
};
using Hours = std::array<std::array<Hour, 24>, 2>;  // the day before, then the day

QJsonObject TrendJson(const Hours& days, const QJsonArray& pareto) {
  const auto by_hour = [](const std::array<Hour, 24>& day) {
    QJsonArray units;
    QJsonArray first_pass;
    for (const Hour& hour : day) {
      units.append(hour.units);
      first_pass.append(hour.first_tries > 0
                            ? QJsonValue(100 * hour.first_passes / hour.first_tries)
                            : QJsonValue());
    }
    return QJsonObject{{"units", units}, {"first_pass", first_pass}};
  };
  return QJsonObject{
      {"today", by_hour(days[1])}, {"day_before", by_hour(days[0])}, {"pareto", pareto}};
}

// The day's units and first-pass yield hour by hour, with the day before's beside them, and
// the day's failed units by their first message.
std::optional<QJsonObject> Trend(line::LineStore& store, const std::string& today,
                                 std::string& error) {
  Hours days{};
  const bool hours = store.Read(
      kTrendSql, {today},
      [&](const Row& each) {
        const line::Named row(each, kTrendColumns);
        days[row.True("today") ? 1 : 0][std::stoul(row.Text("hour"))] = {
            static_cast<double>(row.Integer("units")),
            static_cast<double>(row.Integer("first_tries")),
            static_cast<double>(row.Integer("first_passes"))};
      },
      error);
  QJsonArray pareto;
  const bool failures =
      hours &&
      store.Read(
          kParetoSql, {today},
          [&](const Row& row) {
            pareto.append(QJsonObject{{"message", row.IsNull(0) ? QJsonValue() : Text(row.Text(0))},
                                      {"units", static_cast<double>(row.Integer(1))}});
          },
          error);
  if (!failures) {
    return std::nullopt;
  }
  return TrendJson(days, pareto);
}

QJsonObject LineFigures(const std::vector<reports::DaySummary>& days) {
  const reports::DaySummary today = days.empty() ? reports::DaySummary{} : days.front();
  QJsonArray top;
  for (const auto& [message, units] : today.top_failures) {
    top.append(QJsonObject{{"message", Text(message)}, {"units", units}});
  }
  return {{"units", today.units},
          {"passed", today.passed},
          {"failed", today.failed},
          {"no_verdict", today.without_verdict},
          {"first_pass", Percent(today.first_pass_yield())},
          {"final_yield", Percent(today.final_yield())},
          {"top_failures", top}};
}

std::string Json(const QJsonDocument& document) {
  return document.toJson(QJsonDocument::Compact).toStdString();
}

// An alert's start or end as the webhook is told it: what a chat shows (text), and each part of
// it on its own, its times by the line's clock (in `zone`).
// Each open alert: its station ("" for the line itself), its reasons and since when.
QJsonArray OpenAlerts(const std::vector<alerts::Alert>& open) {
  QJsonArray listed;
  for (const alerts::Alert& alert : open) {
    QJsonArray reasons;
    for (const alerts::Attention& reason : alert.reasons) {
      reasons.append(QJsonObject{{"rule", Text(reason.rule)}, {"text", Text(reason.text)}});
    }
    listed.append(QJsonObject{{"id", Text(alert.id)},
                              {"station", Text(alert.station)},
                              {"shown", Text(line::ShownSubject(alert.station))},
                              {"reasons", reasons},
                              {"text", Text(alerts::ReasonsText(alert))},
                              {"since", Text(alert.since)}});
  }
  return listed;
}
}  // namespace

// What of the line changes only as units arrive: the day's figures, each station's first-pass
// yield and the day's last failures, for a day in a zone.
struct LineReader::Day {
  std::string today;
  std::string zone;
  QJsonObject figures;
  std::map<std::string, reports::DaySummary> yields;
  QJsonArray failures;
  reports::DayFacts facts;  // what the day's units say for the rules
  QJsonObject trend;
};

namespace {

std::optional<LineReader::Day> ReadDay(reports::LineReports& reports, line::LineStore& store,
                                       const std::string& today, const std::string& zone,
                                       std::string& error) {
  reports::UnitFilter day;
  day.from_day = day.to_day = today;
  const auto days = reports.Summary(day, false, error);
  const auto station_days = days ? reports.Summary(day, true, false, error) : std::nullopt;
  const auto failures = station_days ? LastFailures(store, today, zone, error) : std::nullopt;
  auto facts = failures ? reports::ReadDayFacts(store, today, &*days, error) : std::nullopt;
  const auto trend = facts ? Trend(store, today, error) : std::nullopt;
  if (!trend) {
    return std::nullopt;
  }
  return LineReader::Day{
      today, zone, LineFigures(*days), ByStation(*station_days), *failures, std::move(*facts),
      *trend};
}

// A day of which nothing could be read yet.
LineReader::Day EmptyDay(const std::string& today, const std::string& zone) {
  return LineReader::Day{today, zone, LineFigures({}), {}, {}, {}, TrendJson({}, {})};
}

// How long the day's reads may take together, and how long after they failed they are tried
// again at first and at most: rows that make them slow cost the page's other reads nothing.
constexpr std::chrono::seconds kDayReadLimit{5};
constexpr std::chrono::seconds kFirstDayRetry{5};
constexpr std::chrono::seconds kLongestDayRetry{60};

}  // namespace

LineReader::LineReader(const alerts::AttentionLimits& limits, alerts::AlertDispatcher* alerts)
    : limits_(limits), alerts_(alerts) {}
LineReader::~LineReader() = default;

std::optional<std::string> LineReader::Read(line::LineStore& store, bool units_arrived,
                                            std::string& error) {
  reports::LineReports reports(store);
  std::optional<std::string> line;
  const std::optional<reports::LineClock> clock =
      reports.ReadOneSnapshot(error) ? reports::ReadLineClock(store, error) : std::nullopt;
  day_outdated_ = day_outdated_ || units_arrived;
  const bool day_read = clock && ReadTheDay(reports, store, clock->today, clock->zone, error);
  const auto now = day_read ? reports::ReadStationsNow(store, *clock, day_->facts, limits_,
                                                       kStationsShown, error)
                            : std::nullopt;
  if (now) {
    zone_ = clock->zone;
    if (alerts_ != nullptr) {
      alerts::StationNeeds needs;
      for (const reports::StationNow& station : now->stations) {
        if (!station.needs.empty()) {
          needs[station.facts.station] = station.needs;
        }
      }
      alerts_->LineRead(needs, {LocalMs(), clock->today + " " + clock->time}, clock->zone);
    }
    line = Json(QJsonDocument(
        QJsonObject{{"today", Text(clock->today)},
                    {"zone", Text(clock->zone)},
                    {"as_of", Text(clock->time)},
                    {"now_ms", static_cast<double>(clock->now_ms)},
                    {"stations", StationsJson(*now, day_->yields)},
                    {"states_left_out", now->left_out},
                    {"rules", RulesJson(limits_)},
                    {"line", day_->figures},
                    {"day_problem", Text(day_problem_)},
                    {"failures", day_->failures},
                    {"trend", day_->trend},
                    {"alerts", alerts_ != nullptr ? OpenAlerts(alerts_->Open()) : QJsonArray()}}));
  }
  std::string ended;
  store.Run("ROLLBACK", ended);  // the next read takes a snapshot of its own
  return line;
}

// The day's figures are read in a savepoint of their own, within kDayReadLimit: when they fail
// (rows that one station added, say), the page keeps what it read of the day last, says why,
// and tries again later, while the stations' states and the alerts go on. False only when the
// connection itself failed.
bool LineReader::ReadTheDay(reports::LineReports& reports, line::LineStore& store,
                            const std::string& today, const std::string& zone,
                            std::string& error) {
  const bool new_day = !day_ || day_->today != today || day_->zone != zone;
  const auto now = std::chrono::steady_clock::now();
  if (!new_day && !(day_outdated_ && now >= day_retry_at_)) {
    return true;
  }
  if (!store.Run("SAVEPOINT day; SET LOCAL statement_timeout = " +
                     std::to_string(std::chrono::milliseconds(kDayReadLimit).count()),
                 error)) {
    return false;
  }
  std::string why;
  std::optional<Day> day = ReadDay(reports, store, today, zone, why);
  if (day) {
    day_ = std::make_unique<Day>(std::move(*day));
    day_outdated_ = false;
    day_problem_.clear();
    day_retry_wait_ = {};
    return store.Run("RELEASE SAVEPOINT day", error);
  }
  if (!store.Run("ROLLBACK TO SAVEPOINT day", error)) {
    error = why;
    return false;
  }
  if (new_day) {
    day_ = std::make_unique<Day>(EmptyDay(today, zone));
  }
  day_outdated_ = true;
  day_retry_wait_ = std::clamp(day_retry_wait_ * 2, kFirstDayRetry, kLongestDayRetry);
  day_retry_at_ = now + day_retry_wait_;
  day_problem_ = "the day's figures could not be read (" + record::FirstLine(why) +
                 "): tried again in " + std::to_string(day_retry_wait_.count()) + " s";
  return true;
}

std::string OpenAlertsJson(const std::vector<alerts::Alert>& open) {
  return Json(QJsonDocument(OpenAlerts(open)));
}

std::optional<std::string> LineNow(line::LineStore& store, std::string& error) {
  return LineReader().Read(store, true, error);
}

std::optional<std::string> FoundUnits(line::LineStore& store, const std::string& mac_or_sn,
                                      std::string& error) {
  QJsonArray units;
  double total = 0;
  const std::optional<std::string> zone = store.TimeZone(error);
  static const line::Columns kFound{
      {"id", "id"},
      {"station", "left(station, 200)"},
      {"started",
       "to_char(" + line::TimeOrNull("started_utc") + " AT TIME ZONE $2, 'YYYY-MM-DD HH24:MI:SS')"},
      {"mac", "left(mac, 64)"},
      {"sn", "left(sn, 64)"},
      {"verdict", "verdict"},
      {"ended_by", "left(ended_by, 64)"},
      {"arrived", "to_char(received_at AT TIME ZONE $2, 'YYYY-MM-DD HH24:MI:SS')"},
      {"total", "(count(*) OVER ())::text"},
  };
  const bool read =
      zone && store.Read(
                  "SELECT " + kFound.Select() +
                      " FROM units WHERE mac = upper($1) OR sn = $1 ORDER BY received_at DESC, "
                      "id LIMIT " +
                      std::to_string(kFoundAtMost),
                  {mac_or_sn, *zone},
                  [&](const Row& each) {
                    const line::Named row(each, kFound);
                    QJsonObject unit = TextsOf(
                        row, {"id", "started", "mac", "sn", "verdict", "ended_by", "arrived"});
                    PutStationAndPort(unit, row.Text("station"));
                    units.append(unit);
                    total = static_cast<double>(row.Integer("total"));
                  },
                  error);
  return read ? std::optional(Json(QJsonDocument(QJsonObject{{"units", units}, {"total", total}})))
              : std::nullopt;
}

namespace {

// A station's units of the line's day ($1 the station, $2 the line's time zone), newest first,
// each with the time it took from its start to its end, as the summary counts it.
const line::Columns kStationUnitColumns{
    {"id", "id"},
    {"started", "to_char(" + line::TimeOrNull("started_utc") + " AT TIME ZONE $2, 'HH24:MI:SS')"},
    {"port", "left(substr(station, length($1) + 2), 64)"},
    {"sn", "left(sn, 64)"},
    {"mac", "left(mac, 64)"},
    {"verdict", "verdict"},
    {"ended_by", "left(ended_by, 64)"},
    {"seconds", "round(" + reports::UnitSecondsSql() + ")::bigint::text"},
};
const std::string kStationUnitsSql =
    "SELECT " + kStationUnitColumns.Select() +
    " FROM units WHERE "
    "substr(started_local, 1, 10) = to_char(now() AT TIME ZONE $2, 'YYYY-MM-DD') AND "
    "split_part(station, '/', 1) = $1 ORDER BY started_utc DESC, id LIMIT " +
    std::to_string(kStationDayAtMost + 1);

// A station's changes of state since the line's day began, newest first.
const line::Columns kStationChangeColumns{
    {"at", "to_char(changed_at AT TIME ZONE $2, 'HH24:MI:SS')"},
    {"state", "left(state, 32)"},
    {"step", "step::text"},
    {"sn", "left(unit_sn, 64)"},
    {"failure", "left(failure, 200)"},
};
const std::string kStationChangesSql =
    "SELECT " + kStationChangeColumns.Select() +
    " FROM station_state_changes WHERE station = $1 AND "
    "changed_at >= date_trunc('day', now() AT TIME ZONE $2) AT TIME ZONE $2 ORDER BY "
    "changed_at DESC LIMIT " +
    std::to_string(kStationDayAtMost + 1);

// The rows `sql` reads, each made an object by `shown`, at most kStationDayAtMost; `more` says
// whether there were more.
std::optional<QJsonArray> AtMost(line::LineStore& store, const std::string& sql,
                                 const std::vector<std::string>& values,
                                 const std::function<QJsonObject(const Row&)>& shown, bool& more,
                                 std::string& error) {
  QJsonArray rows;
  if (!store.Read(
          sql, values, [&](const Row& row) { rows.append(shown(row)); }, error)) {
    return std::nullopt;
  }
  more = more || rows.size() > kStationDayAtMost;
  while (rows.size() > kStationDayAtMost) {
    rows.removeLast();
  }
  return rows;
}

}  // namespace

std::optional<std::string> StationDay(line::LineStore& store, const std::string& station,
                                      std::string& error) {
  const std::optional<std::string> zone = store.TimeZone(error);
  bool more = false;
  const auto units =
      zone ? AtMost(
                 store, kStationUnitsSql, {station, *zone},
                 [](const Row& each) {
                   const line::Named row(each, kStationUnitColumns);
                   QJsonObject unit =
                       TextsOf(row, {"id", "started", "port", "sn", "mac", "verdict", "ended_by"});
                   unit["seconds"] = NumberOrNull(row, "seconds");
                   return unit;
                 },
                 more, error)
           : std::nullopt;
  const auto changes =
      units ? AtMost(
                  store, kStationChangesSql, {station, *zone},
                  [](const Row& each) {
                    const line::Named row(each, kStationChangeColumns);
                    QJsonObject change = TextsOf(row, {"at", "state", "sn", "failure"});
                    change["step"] = static_cast<double>(row.Integer("step"));
                    return change;
                  },
                  more, error)
            : std::nullopt;
  if (!changes) {
    return std::nullopt;
  }
  return Json(QJsonDocument(QJsonObject{{"station", Text(station)},
                                        {"shown", Text(line::ShownSubject(station))},
                                        {"units", *units},
                                        {"changes", *changes},
                                        {"more", more}}));
}

std::optional<std::int64_t> TranscriptSize(line::LineStore& store, const std::string& id,
                                           std::string& error) {
  // A packed transcript: 'z' and the length that qCompress puts first (four bytes, big-endian)
  // before the compressed bytes, or 'r' and the bytes themselves (see PackTranscript). Packed
  // bytes are never more than the unpacked: a row that claims less counts as long as it is.
  std::optional<std::int64_t> size = -1;
  const bool read = store.Read(
      "SELECT greatest(CASE WHEN octet_length(transcript) >= 5 AND get_byte(transcript, 0) = 122 "
      "THEN (get_byte(transcript, 1)::bigint << 24) + (get_byte(transcript, 2) << 16) + "
      "(get_byte(transcript, 3) << 8) + get_byte(transcript, 4) END, "
      "octet_length(transcript) - 1, 0)::text FROM units WHERE id = $1",
      {id}, [&](const Row& row) { size = std::stoll(row.Text(0)); }, error);
  return read ? size : std::nullopt;
}

std::optional<record::Unpacked> TranscriptOf(line::LineStore& store, const std::string& id,
                                             std::size_t limit, std::string& error) {
  std::optional<record::Unpacked> unpacked;
  store.Read("SELECT transcript FROM units WHERE id = $1", {id},
             [&](const Row& row) { unpacked = record::UnpackTranscript(row.Text(0), limit); },
             error);
  return unpacked;
}

}  // namespace live
