/*
 * Reads from the line's database how its stations stand now, and builds the sorted list of them
 * with what each one needs. The clock comes first, since its zone and day are parameters of the
 * later reads; then the day's unit facts, which are joined by name to the stations' states, the
 * added stations and the refusals. Ages are counted from the database's clock, not from this
 * machine's. The reads are separate statements, so a caller that needs them to agree runs them
 * inside one snapshot transaction.
 */
#include "reports/line_facts.h"

#include <algorithm>
#include <string_view>

#include "line/line_schema.h"
#include "line/line_trouble.h"
#include "line/named_columns.h"
#include "reports/line_reports.h"

namespace reports {

namespace {

using Row = line::LineStore::Row;

using line::Columns;
using line::Named;

// A time as milliseconds since the epoch, and as the line's clock ($1 its zone) shows it.
std::string MsSql(const std::string& time) {
  // A null time stays null through the arithmetic and the casts, which is how a reader tells "no
  // such time" from a number.
  return "(extract(epoch FROM " + time + ") * 1000)::bigint::text";
}
// Unlike MsSql, a null time becomes the empty text here.
std::string ShownSql(const std::string& time) {
  return "coalesce(to_char(" + time + " AT TIME ZONE $1, 'YYYY-MM-DD HH24:MI:SS'), '')";
}

// Each station's last word ($1 the line's time zone, $2 the stations' application name, $3 the
// seconds within which its serial line's losses count): whether the tool that wrote it has gone,
// its connection closed (told only by tools that name their connections); the states the
// readers cannot read are left out.
const Columns kStateColumns{
    {"station", "s.station"},
    {"version", "s.tool_version"},
    {"state", "s.state"},
    {"step", "s.step::text"},
    {"mac", "s.unit_mac"},
    {"sn", "s.unit_sn"},
    {"unit_started_ms", MsSql("s.unit_started")},
    {"day", "s.day"},
    {"passed", "s.passed::text"},
    {"failed", "s.failed::text"},
    {"waiting", "s.waiting::text"},
    {"waiting_since", ShownSql("s.waiting_since")},
    {"waiting_since_ms", MsSql("s.waiting_since")},
    {"trouble", "s.trouble"},
    {"failure", "s.failure"},
    {"heard_ms", MsSql("s.heard_at")},
    {"heard", ShownSql("s.heard_at")},
    {"gone",
     "(s.role_name IS NOT NULL AND NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.usename "
     "= s.role_name AND a.application_name = $2))::text"},
    {"role", "coalesce(s.role_name, '')"},
    {"line_losses",
     "(SELECT count(*) FROM station_state_changes c WHERE c.station = s.station AND c.state = "
     "'line lost' AND c.changed_at > now() - $3::integer * interval '1 second')::text"},
};
// Every readable state, or the first `at_most` (by name; 0 for all).
std::string StatesSql(int at_most) {
  // COLLATE "C" orders by bytes, so which states `at_most` cuts off does not hang on the
  // database's locale. The order people see is made at the end of ReadStationsNow.
  return "SELECT " + kStateColumns.Select() + " FROM station_states s WHERE " +
         line::kStateBounded + " ORDER BY s.station COLLATE \"C\" LIMIT " +
         (at_most > 0 ? std::to_string(at_most) : "ALL");
}
// Counts by the negated condition alone, without `at_most`: states that were merely cut off by the
// limit are not in this number.
const std::string kStatesLeftOutSql = "SELECT count(*)::text FROM station_states WHERE NOT (" +
                                      std::string(line::kStateBounded) + ")";

// The stations the owner added that have never been heard ($1 the line's time zone).
const Columns kAddedColumns{
    {"station", "l.station"},
    {"added", ShownSql("l.added_at")},
};
// The look-up in station_states is made without kStateBounded, so a station whose state is left
// out as unreadable is not taken for one never heard. `at_most` limits this list apart from the
// states, so the two together may hold twice as many.
std::string NeverHeardSql(int at_most) {
  return "SELECT " + kAddedColumns.Select() +
         " FROM line_stations l WHERE l.removed_at IS NULL AND NOT EXISTS (SELECT 1 FROM "
         "station_states s WHERE s.station = l.station) ORDER BY l.station COLLATE \"C\" LIMIT " +
         (at_most > 0 ? std::to_string(at_most) : "ALL");
}

// PostgreSQL's now() stands still within a transaction, so the day, the time and the milliseconds
// are of one instant and cannot fall on two sides of midnight.
const Columns kClockColumns{
    {"today", "to_char(now() AT TIME ZONE $1, 'YYYY-MM-DD')"},
    {"time", "to_char(now() AT TIME ZONE $1, 'HH24:MI:SS')"},
    {"now_ms", MsSql("now()")},
};
const std::string kClockSql = "SELECT " + kClockColumns.Select();

// No time gives no age, rather than an age of 0. A time 90,500 ms before the clock gives 90.5; one
// after the clock gives a negative age.
std::optional<double> SecondsSince(std::optional<std::int64_t> ms, const LineClock& clock) {
  return ms ? std::optional(static_cast<double>(clock.now_ms - *ms) / 1000) : std::nullopt;
}

// When a station was heard as a reason says it: the time alone on the line's day, else whole.
std::string HeardAt(const std::string& heard, const LineClock& clock) {
  // The day's 10 characters and the space make 11, so a whole time of 19 characters is cut to its
  // last 8, HH:MM:SS.
  return heard.size() > 11 && heard.starts_with(clock.today + " ") ? heard.substr(11) : heard;
}

StationNow FromState(const Named& row, const LineClock& clock, const DayFacts& day,
                     const alerts::AttentionLimits& limits) {
  StationNow station;
  const auto units = day.units.find(row.Text("station"));
  alerts::StationFacts& facts = station.facts;
  // Replaces all the facts at once, so it must come before the fields set below, which it would
  // otherwise wipe. A station with no units today starts from the defaults.
  facts = units == day.units.end() ? alerts::StationFacts{} : units->second;
  facts.station = row.Text("station");
  facts.role = row.Text("role");
  facts.state = row.Text("state");
  facts.gone = row.True("gone");
  station.heard_ms = row.IntegerOrNone("heard_ms");
  // The limit itself is not yet silence: with a limit of 60 seconds, 60.0 is not silent and 60.001
  // is. A state without a heard time counts as 0 seconds old.
  facts.silent = SecondsSince(station.heard_ms, clock).value_or(0) > limits.silent_after_seconds;
  station.heard = row.Text("heard");
  facts.heard_at = HeardAt(station.heard, clock);
  station.unit_started_ms = row.IntegerOrNone("unit_started_ms");
  facts.running_seconds = SecondsSince(station.unit_started_ms, clock);
  facts.waiting = row.Count("waiting");
  station.waiting_since_ms = row.IntegerOrNone("waiting_since_ms");
  facts.waiting_seconds = SecondsSince(station.waiting_since_ms, clock);
  facts.line_losses = row.Count("line_losses");
  facts.trouble = row.Text("trouble");
  station.version = row.Text("version");
  station.step = row.Count("step");
  station.mac = row.Text("mac");
  station.sn = row.Text("sn");
  station.day = row.Text("day");
  station.passed = row.Count("passed");
  station.failed = row.Count("failed");
  station.waiting_since = row.Text("waiting_since");
  station.failure = row.Text("failure");
  return station;
}

// A station the line knows of only by the owner's word or by its role's refusal.
// (What its units of the day say is said of it all the same.)
StationNow Unheard(const std::string& name, const std::string& state, const std::string& when,
                   const DayFacts& day) {
  StationNow station;
  if (const auto units = day.units.find(name); units != day.units.end()) {
    station.facts = units->second;
  }
  station.facts.station = name;
  station.facts.state = state;
  // `heard_ms` stays unset: ReadStationsNow tells by this that a refusal may give the station its
  // state and time.
  station.heard = when;
  return station;
}

}  // namespace

std::optional<LineClock> ReadLineClock(line::LineStore& store, std::string& error) {
  const std::optional<std::string> zone = store.TimeZone(error);
  // Filled only when the row arrives, so an unread zone or a read without a row returns none.
  std::optional<LineClock> clock;
  if (zone) {
    store.Read(
        kClockSql, {*zone},
        [&](const Row& row) {
          const Named named(row, kClockColumns);
          // The milliseconds of now() are not null, so there is a value to take.
          clock = LineClock{*zone, named.Text("today"), named.Text("time"),
                            *named.IntegerOrNone("now_ms")};
        },
        error);
  }
  return clock;
}

std::optional<DayFacts> ReadDayFacts(line::LineStore& store, const std::string& today,
                                     const std::vector<DaySummary>* line_day, std::string& error) {
  LineReports reports(store);
  // Declared outside the branch because `line_day` may point into it until the return.
  std::optional<std::vector<DaySummary>> read;
  if (line_day == nullptr) {
    UnitFilter day;
    day.from_day = day.to_day = today;
    // Grouped by day alone and without the most frequent failures, which nothing here uses.
    read = reports.Summary(day, false, false, error);
    if (!read) {
      return std::nullopt;
    }
    line_day = &*read;
  }
  auto units = reports.UnitFactsOfDay(today, error);
  if (!units) {
    return std::nullopt;
  }
  // No row means no units yet today, and the defaults stand. Otherwise the first row is taken for
  // the whole line, so a caller's own `line_day` must not be grouped by station: its first row
  // would be one station's figures.
  const alerts::LineDay line =
      line_day->empty() ? alerts::LineDay{}
                        : alerts::LineDay{line_day->front().units, line_day->front().p90_seconds};
  return DayFacts{line, std::move(*units)};
}

// Any failed read gives none, not a shorter list.
std::optional<StationsNow> ReadStationsNow(line::LineStore& store, const LineClock& clock,
                                           const DayFacts& day,
                                           const alerts::AttentionLimits& limits, int at_most,
                                           std::string& error) {
  StationsNow now;
  auto refused = LineReports(store).RefusedRoles(clock.zone, error);
  // Each read runs only if the one before it succeeded. The values given to StatesSql stand in the
  // order of $1, $2 and $3 in kStateColumns.
  const bool read =
      refused &&
      store.Read(
          StatesSql(at_most),
          {clock.zone, line::kStationApplication,
           std::to_string(limits.line_losses_within_seconds)},
          [&](const Row& row) {
            now.stations.push_back(FromState(Named(row, kStateColumns), clock, day, limits));
          },
          error) &&
      store.Read(
          NeverHeardSql(at_most), {clock.zone},
          [&](const Row& row) {
            const Named named(row, kAddedColumns);
            now.stations.push_back(Unheard(named.Text("station"),
                                           std::string(alerts::kNeverHeardTile.state),
                                           named.Text("added"), day));
          },
          error) &&
      store.Read(
          kStatesLeftOutSql, {}, [&](const Row& row) { now.left_out = std::stoi(row.Text(0)); },
          error);
  if (!read) {
    return std::nullopt;
  }
  // A refusal joins the station it stands for; one whose station the line hears nothing else
  // of (nor added) is a tile of its own.
  for (StationNow& station : now.stations) {
    if (const auto role = refused->find(station.facts.station); role != refused->end()) {
      role->second.AddTo(station.facts);
      // A station with a heard time keeps its own state and time, and gains only the facts AddTo
      // puts in. One without, such as a station added but never heard, takes the refusal's state
      // and time.
      if (!station.heard_ms) {
        station.facts.state = alerts::kRefusedTile.state;
        station.heard_ms = role->second.at_ms;
        station.heard = role->second.at;
        station.facts.heard_at = HeardAt(role->second.at, clock);
      }
      // What is left in the map after this loop is just the refusals that found no station, which
      // the next loop turns into tiles.
      refused->erase(role);
    }
  }
  for (const auto& [name, role] : *refused) {
    StationNow station = Unheard(name, std::string(alerts::kRefusedTile.state), role.at, day);
    station.heard_ms = role.at_ms;
    role.AddTo(station.facts);
    station.facts.heard_at = HeardAt(role.at, clock);
    now.stations.push_back(std::move(station));
  }
  // Comes after the refusals are joined, since the rules must see the facts they add, and before
  // the sort, which reads `needs`.
  for (StationNow& station : now.stations) {
    station.needs = alerts::NeedsAttention(station.facts, day.line, limits);
  }
  std::stable_sort(now.stations.begin(), now.stations.end(),
                   [](const StationNow& a, const StationNow& b) {
                     // The name decides only between two stations that both have needs or both
                     // have none: "b2" with a need comes before "a1" without one.
                     return a.needs.empty() != b.needs.empty()
                                ? !a.needs.empty()
                                : alerts::NaturalLess(a.facts.station, b.facts.station);
                   });
  return now;
}

}  // namespace reports
