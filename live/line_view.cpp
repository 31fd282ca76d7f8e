// What the live page shows, read from the line's database, in one file past 600 lines: the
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
#include "line/station_state.h"
#include "record/trouble.h"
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

QJsonValue NumberOrNull(const Row& row, int index) {
  return row.IsNull(index) ? QJsonValue() : QJsonValue(static_cast<double>(row.Integer(index)));
}

QJsonValue Percent(std::optional<double> share) {
  return share ? QJsonValue(*share * 100) : QJsonValue();
}

// Each station's state as the snapshot sees it ($1 the line's time zone, $2 the stations'
// application name): times by the server's clock, in milliseconds since the epoch, and as the
// line's clock shows them; and whether the tool that wrote it has
// gone, its connection closed (told only by tools that name their connections).
const std::string kStationsSql =
    "SELECT station, tool_version, state, step::text, unit_mac, unit_sn, "
    "(extract(epoch FROM unit_started) * 1000)::bigint::text, day, passed::text, "
    "failed::text, waiting::text, "
    "coalesce(to_char(waiting_since AT TIME ZONE $1, 'YYYY-MM-DD HH24:MI'), ''), "
    "(extract(epoch FROM waiting_since) * 1000)::bigint::text, trouble, failure, "
    "(extract(epoch FROM heard_at) * 1000)::bigint::text, "
    "to_char(heard_at AT TIME ZONE $1, 'HH24:MI:SS'), "
    "(s.role_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM pg_stat_activity a "
    "WHERE a.usename = s.role_name AND a.application_name = $2))::text, "
    "coalesce(s.role_name, '') FROM station_states s WHERE " +
    std::string(line::kStateBounded) + " ORDER BY station COLLATE \"C\" LIMIT " +
    std::to_string(kStationsShown);

// The states left out, made before the line refused what the page cannot read: init lists them.
const std::string kStatesLeftOutSql = "SELECT count(*)::text FROM station_states WHERE NOT (" +
                                      std::string(line::kStateBounded) + ")";

// The line's clock at the snapshot ($1 its time zone): its day, the time of day, and the time
// in milliseconds since the epoch, from which the page counts ages on.
constexpr char kClockSql[] =
    "SELECT to_char(now() AT TIME ZONE $1, 'YYYY-MM-DD'), "
    "to_char(now() AT TIME ZONE $1, 'HH24:MI:SS'), (extract(epoch FROM now()) * "
    "1000)::bigint::text";

// A failure's messages as the page lists them: their first 2000 characters (the companion's
// export has them all), so that the page's data stays small however long they grew.
constexpr int kFailureTextShown = 2000;

const std::string kLastFailuresSql =
    "SELECT id, left(station, 200), to_char(" + line::TimeOrNull("started_utc") +
    " AT TIME ZONE $2, 'HH24:MI:SS'), left(mac, 64), left(sn, 64), left(errors, " +
    std::to_string(kFailureTextShown) +
    ") FROM units "
    "WHERE substr(started_local, 1, 10) = $1 AND verdict = 'FAIL' "
    "ORDER BY received_at DESC, id LIMIT " +
    std::to_string(kLastFailuresShown);

// The line's day ($1) and the day before, hour by hour: each hour's units, and of the units of
// serial numbers never tried before, those that passed (the first pass, as the rules of
// attention count it). A unit's hour is its station's, as its day is. (OFFSET 0 keeps the
// units' look for an earlier one from being made once for each count that uses it.)
const std::string kTrendSql =
    "SELECT (substr(started_local, 1, 10) = $1::text)::text, substr(started_local, 12, 2), "
    "count(*)::text, count(*) FILTER (WHERE first_try)::text, "
    "count(*) FILTER (WHERE first_try AND verdict = 'PASS')::text FROM (SELECT started_local, "
    "verdict, u.sn <> '' AND NOT EXISTS (SELECT 1 FROM units e WHERE e.sn = u.sn AND "
    "(e.received_at, e.id) < (u.received_at, u.id)) AS first_try FROM units u WHERE "
    "substr(started_local, 1, 10) IN ($1::text, to_char($1::text::date - 1, 'YYYY-MM-DD')) "
    "OFFSET 0) day "
    "WHERE substr(started_local, 12, 2) ~ '^([01][0-9]|2[0-3])$' GROUP BY 1, 2";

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

// What the page needs of the line's day to tell which stations need the engineer.
struct DayFacts {
  const std::map<std::string, reports::DaySummary>& yields;
  const std::map<std::string, alerts::StationFacts>& units;
  alerts::LineDay line;
  alerts::AttentionLimits limits;
  double now_ms = 0;
};

// A station's facts from its state's row (see kStationsSql) and its units of the day.
alerts::StationFacts FactsOf(const Row& row, const DayFacts& day) {
  const auto units = day.units.find(row.Text(0));
  alerts::StationFacts facts = units == day.units.end() ? alerts::StationFacts{} : units->second;
  const auto seconds_since = [&](int column) {
    return row.IsNull(column) ? std::nullopt
                              : std::optional((day.now_ms - static_cast<double>(
                                                                 row.Integer(column))) /
                                              1000);
  };
  facts.station = row.Text(0);
  facts.role = row.Text(18);
  facts.state = row.Text(2);
  facts.gone = row.Text(17) == "true";
  facts.silent = *seconds_since(15) > reports::kSilentAfterSeconds;
  facts.heard_at = row.Text(16);
  facts.running_seconds = seconds_since(6);
  facts.waiting = static_cast<int>(row.Integer(10));
  facts.waiting_seconds = seconds_since(12);
  facts.trouble = row.Text(13);
  return facts;
}

// A station the line cannot hear from, its role's state refused, as the page shows a station.
QJsonObject RefusedStation(const std::string& name,
                           const reports::LineReports::RefusedRole& refused) {
  return QJsonObject{
      {"station", Text(name)},
      {"version", ""},
      {"state", "refused"},
      {"step", 0},
      {"steps", line::ScriptSteps()},
      {"mac", ""},
      {"sn", ""},
      {"unit_started_ms", QJsonValue()},
      {"day", ""},
      {"passed", 0},
      {"failed", 0},
      {"first_pass", QJsonValue()},
      {"no_verdict", 0},
      {"waiting", 0},
      {"waiting_since", ""},
      {"waiting_since_ms", QJsonValue()},
      {"failure", ""},
      {"heard_ms", static_cast<double>(refused.at_ms)},
      {"heard_at", Text(refused.at.substr(std::min<std::size_t>(11, refused.at.size())))},
      {"gone", false}};
}

// Each station's state, with what it needs the engineer for (among which a state the line
// refused for its role, which also stands for a station the line cannot hear from at all): those
// that need the engineer first, then the rest, each in the order a person counts names.
std::optional<QJsonArray> Stations(line::LineStore& store, const std::string& zone,
                                   const DayFacts& day,
                                   std::map<std::string, reports::LineReports::RefusedRole> refused,
                                   alerts::StationNeeds& needs_of, std::string& error) {
  std::vector<std::pair<std::string, QJsonObject>> shown;
  const auto show = [&](const std::string& name, const alerts::StationFacts& facts,
                        QJsonObject station) {
    const std::vector<alerts::Attention> reasons =
        alerts::NeedsAttention(facts, day.line, day.limits);
    QJsonArray needs;
    for (const alerts::Attention& need : reasons) {
      needs.append(QJsonObject{{"rule", Text(need.rule)}, {"text", Text(need.text)}});
    }
    if (!reasons.empty()) {
      needs_of[name] = reasons;
    }
    station["shown"] = Text(line::ShownSubject(name));
    station["trouble"] = Text(facts.trouble);
    station["needs"] = needs;
    shown.emplace_back(name, station);
  };
  const bool read = store.Read(
      kStationsSql, {zone, line::kStationApplication},
      [&](const Row& row) {
        const std::string name = row.Text(0);
        const auto yield = day.yields.find(name);
        alerts::StationFacts facts = FactsOf(row, day);
        if (const auto role = refused.find(name); role != refused.end()) {
          role->second.AddTo(facts);
          refused.erase(role);
        }
        show(name, facts,
             QJsonObject{
                 {"station", Text(name)},
                 {"version", Text(row.Text(1))},
                 {"state", Text(row.Text(2))},
                 {"step", static_cast<double>(row.Integer(3))},
                 {"steps", line::ScriptSteps()},
                 {"mac", Text(row.Text(4))},
                 {"sn", Text(row.Text(5))},
                 {"unit_started_ms", NumberOrNull(row, 6)},
                 {"day", Text(row.Text(7))},
                 {"passed", static_cast<double>(row.Integer(8))},
                 {"failed", static_cast<double>(row.Integer(9))},
                 {"first_pass", yield == day.yields.end()
                                    ? QJsonValue()
                                    : Percent(yield->second.first_pass_yield())},
                 {"no_verdict", yield == day.yields.end() ? 0 : yield->second.without_verdict},
                 {"waiting", static_cast<double>(row.Integer(10))},
                 {"waiting_since", Text(row.Text(11))},
                 {"waiting_since_ms", NumberOrNull(row, 12)},
                 {"failure", Text(row.Text(14))},
                 {"heard_ms", static_cast<double>(row.Integer(15))},
                 {"heard_at", Text(row.Text(16))},
                 {"gone", row.Text(17) == "true"}});
      },
      error);
  if (!read) {
    return std::nullopt;
  }
  for (const auto& [name, role] : refused) {
    show(name, role.FactsOf(name), RefusedStation(name, role));
  }
  std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
    const bool a_needs = !a.second["needs"].toArray().isEmpty();
    const bool b_needs = !b.second["needs"].toArray().isEmpty();
    return a_needs != b_needs ? a_needs : alerts::NaturalLess(a.first, b.first);
  });
  QJsonArray stations;
  for (auto& [name, station] : shown) {
    stations.append(station);
  }
  return stations;
}

std::optional<QJsonArray> LastFailures(line::LineStore& store, const std::string& today,
                                       const std::string& zone, std::string& error) {
  QJsonArray failures;
  const bool read = store.Read(
      kLastFailuresSql, {today, zone},
      [&](const Row& row) {
        QJsonObject failure{{"id", Text(row.Text(0))},
                            {"started", Text(row.Text(2))},
                            {"mac", Text(row.Text(3))},
                            {"sn", Text(row.Text(4))},
                            {"errors", Text(row.Text(5))}};
        PutStationAndPort(failure, row.Text(1));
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
      [&](const Row& row) {
        days[row.Text(0) == "true" ? 1 : 0][std::stoul(row.Text(1))] = {
            static_cast<double>(row.Integer(2)), static_cast<double>(row.Integer(3)),
            static_cast<double>(row.Integer(4))};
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

// The line's clock at the snapshot: its day, its time of day and the epoch's milliseconds.
struct Clock {
  std::string today;
  std::string time;
  double epoch_ms = 0;
};

std::optional<Clock> ClockNow(line::LineStore& store, const std::string& zone, std::string& error) {
  std::optional<Clock> clock;
  store.Read(
      kClockSql, {zone},
      [&](const Row& row) {
        clock = Clock{row.Text(0), row.Text(1), static_cast<double>(row.Integer(2))};
      },
      error);
  return clock;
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
  std::map<std::string, alerts::StationFacts> units;  // what each station's units of the day say
  alerts::LineDay line;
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
  const auto units = failures ? reports.UnitFactsOfDay(today, error) : std::nullopt;
  const auto trend = units ? Trend(store, today, error) : std::nullopt;
  if (!trend) {
    return std::nullopt;
  }
  const alerts::LineDay line =
      days->empty() ? alerts::LineDay{}
                    : alerts::LineDay{days->front().units, days->front().p90_seconds};
  return LineReader::Day{
      today, zone, LineFigures(*days), ByStation(*station_days), *failures, *units, line, *trend};
}

// A day of which nothing could be read yet.
LineReader::Day EmptyDay(const std::string& today, const std::string& zone) {
  return LineReader::Day{today, zone, LineFigures({}), {}, {}, {}, {}, TrendJson({}, {})};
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

namespace {

std::optional<int> StatesLeftOut(line::LineStore& store, std::string& error) {
  std::optional<int> count;
  store.Read(
      kStatesLeftOutSql, {}, [&](const Row& row) { count = std::stoi(row.Text(0)); }, error);
  return count;
}

}  // namespace

std::optional<std::string> LineReader::Read(line::LineStore& store, bool units_arrived,
                                            std::string& error) {
  reports::LineReports reports(store);
  std::optional<std::string> line;
  const std::optional<std::string> zone =
      reports.ReadOneSnapshot(error) ? store.TimeZone(error) : std::nullopt;
  const std::optional<Clock> clock = zone ? ClockNow(store, *zone, error) : std::nullopt;
  day_outdated_ = day_outdated_ || units_arrived;
  const bool day_read = !clock || ReadTheDay(reports, store, clock->today, *zone, error);
  alerts::StationNeeds needs;
  const auto refused = day_read && clock ? reports.RefusedRoles(*zone, error) : std::nullopt;
  const auto stations =
      refused ? Stations(store, *zone,
                         {day_->yields, day_->units, day_->line, limits_, clock->epoch_ms},
                         *refused, needs, error)
              : std::nullopt;
  const std::optional<int> left_out = stations ? StatesLeftOut(store, error) : std::nullopt;
  if (left_out) {
    zone_ = *zone;
    if (alerts_ != nullptr) {
      alerts_->LineRead(needs, {LocalMs(), clock->today + " " + clock->time}, *zone);
    }
    line = Json(QJsonDocument(
        QJsonObject{{"today", Text(clock->today)},
                    {"zone", Text(*zone)},
                    {"as_of", Text(clock->time)},
                    {"now_ms", clock->epoch_ms},
                    {"stations", *stations},
                    {"states_left_out", *left_out},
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
  const bool read =
      zone &&
      store.Read(
          "SELECT id, left(station, 200), to_char(" + line::TimeOrNull("started_utc") +
              " AT TIME ZONE $2, 'YYYY-MM-DD HH24:MI:SS'), left(mac, 64), left(sn, 64), "
              "verdict, left(ended_by, 64), to_char(received_at AT TIME ZONE $2, "
              "'YYYY-MM-DD HH24:MI:SS'), (count(*) OVER ())::text FROM units "
              "WHERE mac = upper($1) OR sn = $1 ORDER BY received_at DESC, id LIMIT " +
              std::to_string(kFoundAtMost),
          {mac_or_sn, *zone},
          [&](const Row& row) {
            QJsonObject unit{{"id", Text(row.Text(0))},      {"started", Text(row.Text(2))},
                             {"mac", Text(row.Text(3))},     {"sn", Text(row.Text(4))},
                             {"verdict", Text(row.Text(5))}, {"ended_by", Text(row.Text(6))},
                             {"arrived", Text(row.Text(7))}};
            PutStationAndPort(unit, row.Text(1));
            units.append(unit);
            total = static_cast<double>(row.Integer(8));
          },
          error);
  return read ? std::optional(Json(QJsonDocument(QJsonObject{{"units", units}, {"total", total}})))
              : std::nullopt;
}

namespace {

// A station's units of the line's day ($1 the station, $2 the line's time zone), newest first,
// each with the time it took from its start to its end, as the summary counts it.
const std::string kStationUnitsSql =
    "SELECT id, to_char(" + line::TimeOrNull("started_utc") +
    " AT TIME ZONE $2, 'HH24:MI:SS'), left(substr(station, length($1) + 2), 64), left(sn, 64), "
    "left(mac, 64), verdict, left(ended_by, 64), round(" +
    reports::UnitSecondsSql() +
    ")::bigint::text FROM units WHERE "
    "substr(started_local, 1, 10) = to_char(now() AT TIME ZONE $2, 'YYYY-MM-DD') AND "
    "split_part(station, '/', 1) = $1 ORDER BY started_utc DESC, id LIMIT " +
    std::to_string(kStationDayAtMost + 1);

// A station's changes of state since the line's day began, newest first.
const std::string kStationChangesSql =
    "SELECT to_char(changed_at AT TIME ZONE $2, 'HH24:MI:SS'), left(state, 32), step::text, "
    "left(unit_sn, 64), left(failure, 200) FROM station_state_changes WHERE station = $1 AND "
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
                 [](const Row& row) {
                   return QJsonObject{
                       {"id", Text(row.Text(0))},       {"started", Text(row.Text(1))},
                       {"port", Text(row.Text(2))},     {"sn", Text(row.Text(3))},
                       {"mac", Text(row.Text(4))},      {"verdict", Text(row.Text(5))},
                       {"ended_by", Text(row.Text(6))}, {"seconds", NumberOrNull(row, 7)}};
                 },
                 more, error)
           : std::nullopt;
  const auto changes = units
                           ? AtMost(
                                 store, kStationChangesSql, {station, *zone},
                                 [](const Row& row) {
                                   return QJsonObject{{"at", Text(row.Text(0))},
                                                      {"state", Text(row.Text(1))},
                                                      {"step", static_cast<double>(row.Integer(2))},
                                                      {"sn", Text(row.Text(3))},
                                                      {"failure", Text(row.Text(4))}};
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
