/*
 * Builds the HTML report page by filling marks in a page template with tables and with the same
 * figures as JSON for scripts. ReportPage takes data already read and does no queries of its own.
 * Text from the record reaches the HTML through Escaped, mostly by way of Table, and reaches the
 * script through ScriptData, which guards it differently. Filled then joins the pieces to the
 * template in one pass. The functions keep no state between calls.
 */
#include "reports/report_page.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace reports {

namespace {

// Works one character at a time on the input, so the ampersand of an entity just written is not
// escaped again. Both quote characters are covered too, which makes the result fit for a quoted
// attribute as well as for element text.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// A table: its heading, then its rows; the first `text_columns` cells of a row are text.
std::string Table(const std::vector<std::string>& heading,
                  const std::vector<std::vector<std::string>>& rows, std::size_t text_columns) {
  std::string html = "<table><tr>";
  for (const std::string& name : heading) {
    html += "<th>" + Escaped(name) + "</th>";
  }
  html += "</tr>\n";
  for (const std::vector<std::string>& row : rows) {
    html += "<tr>";
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Cells are escaped here, as headings are above, so callers hand over raw text; escaping it
      // beforehand would show entities to the reader.
      html += (i < text_columns ? "<td class=\"text\">" : "<td>") + Escaped(row[i]) + "</td>";
    }
    html += "</tr>\n";
  }
  return html + "</table>";
}

// Heading and rows are built separately and matched only by position, so a column added to one
// must be added at the same place in the other. With `by_station`, the one station field of a
// summary fills two columns.
std::string DaysTable(const std::vector<DaySummary>& days, bool by_station) {
  std::vector<std::string> heading{"day"};
  if (by_station) {
    heading.insert(heading.end(), {"station", "port"});
  }
  heading.insert(heading.end(),
                 {"units", "PASS", "FAIL", "no verdict", "not armed", "retests", "first pass",
                  "final yield", "median time taken", "p90 time taken"});
  std::vector<std::vector<std::string>> rows;
  for (const DaySummary& day : days) {
    std::vector<std::string> row{day.day};
    if (by_station) {
      const record::StationAndPort apart = record::SplitUnitStation(day.station);
      row.insert(row.end(), {apart.station, apart.port});
    }
    for (const int count :
         {day.units, day.passed, day.failed, day.without_verdict, day.not_armed, day.retests()}) {
      row.push_back(std::to_string(count));
    }
    // A day with no serial number tried for the first time shows "-" for both yields, not 0%. One
    // first pass out of 3 serials shows "33.3%", and a median of 95.6 seconds rounds to 96 and
    // shows "0:01:36".
    row.insert(row.end(), {PercentText(day.first_pass_yield()), PercentText(day.final_yield()),
                           ClockText(day.median_seconds), ClockText(day.p90_seconds)});
    rows.push_back(row);
  }
  // The text columns are day, station and port, or the day alone; this count has to follow any
  // change to the leading columns.
  return Table(heading, rows, by_station ? 3 : 1);
}

// The units the line's database has not yet received, as each station last said: nothing for
// a station's own record, or when every station had sent everything and was heard lately.
std::string BacklogsSection(const std::optional<StationBacklogs>& backlogs,
                            const std::string& unread) {
  // An absent value means the states could not be read, and the page says so rather than seem
  // complete. A value with no stations is different: it ends in the empty result below. The reason
  // is escaped here because it does not pass through Table.
  if (!backlogs) {
    return "<p class=\"behind\">Units not yet received: unknown, the stations' states cannot be "
           "read (" + Escaped(unread) + ").</p>";
  }
  std::vector<std::vector<std::string>> rows;
  int unsent = 0;
  int silent = 0;
  for (const StationBacklog& station : backlogs->stations) {
    unsent += station.waiting;
    // A station both gone and silent counts once, and its row says "gone".
    silent += station.silent || station.gone ? 1 : 0;
    // Every station gets a row, even with nothing waiting, so once one station is behind the table
    // shows them all.
    rows.push_back({station.station, station.state,
                    station.gone     ? "gone"
                    : station.silent ? "silent"
                                     : "",
                    std::to_string(station.waiting),
                    station.waiting_since.empty() ? "-" : station.waiting_since, station.heard_at});
  }
  if (unsent == 0 && silent == 0) {
    return {};
  }
  return "<h2>Units not yet received</h2>\n<p class=\"behind\">These figures leave out what "
         "the stations have not yet sent: units still held at the stations: " +
         std::to_string(unsent) + "; stations gone or silent for " +
         std::to_string(backlogs->silent_after_seconds) + " s or more: " + std::to_string(silent) +
         ".</p>\n" +
         Table({"station", "state", "", "unsent", "oldest unsent (" + backlogs->zone + ")",
                "last heard (" + backlogs->zone + ")"},
               rows, 3);
}

// A yield in percent, or null for a group without a serial number tried for the first time.
QJsonValue PercentJson(std::optional<double> share) {
  // A default QJsonValue is null, which keeps "no yield" apart from a yield of 0. A share of 0.5
  // becomes 50.
  return share ? QJsonValue(*share * 100) : QJsonValue();
}

QJsonArray DaysJson(const std::vector<DaySummary>& days) {
  QJsonArray array;
  for (const DaySummary& day : days) {
    array.append(QJsonObject{{"day", QString::fromStdString(day.day)},
                             {"station", QString::fromStdString(day.station)},
                             {"first_pass", PercentJson(day.first_pass_yield())},
                             {"final_yield", PercentJson(day.final_yield())}});
  }
  return array;
}

// The data as a script's literal: JSON that cannot end the script element it stands in.
std::string ScriptData(const ReportData& data) {
  QJsonArray failures;
  for (const FailureCount& failure : data.failures) {
    failures.append(QJsonObject{{"message", QString::fromStdString(failure.message)},
                                {"units", failure.units}});
  }
  QJsonArray times;
  for (const TimeBucket& bucket : data.times) {
    times.append(QJsonObject{{"from", bucket.from_seconds}, {"units", bucket.units}});
  }
  const QJsonObject object{{"days", DaysJson(data.days)},
                           {"station_days", DaysJson(data.station_days)},
                           {"failures", failures},
                           {"times", times},
                           {"bucket_seconds", data.bucket_seconds}};
  // A '<' only ever stands inside a JSON string, where \u003c means the same; without any, no
  // text from the record can close the script or open a comment in it.
  std::string json;
  // toStdString returns a string of its own, which the loop keeps alive after the document and
  // byte array before it are gone.
  for (const char c : QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString()) {
    json += c == '<' ? std::string("\\u003c") : std::string(1, c);
  }
  return json;
}

// The page with each mark replaced by its content. Only the page's own marks are looked for:
// what goes in (a station's name, a failure message) is never read as one.
std::string Filled(const std::string& page,
                   const std::vector<std::pair<std::string, std::string>>& marks) {
  std::string filled;
  // Each turn copies the page up to its nearest mark, adds that mark's content and moves on past
  // the mark. With "aXb" and X standing for "Y", the first turn gives "aY" and the second returns
  // "aYb". Marks must not be empty, or `from` would never advance.
  for (std::size_t from = 0;;) {
    std::size_t next = std::string::npos;
    const std::pair<std::string, std::string>* found = nullptr;
    for (const auto& mark : marks) {
      const std::size_t at = page.find(mark.first, from);
      // npos is the largest size_t, so a mark not found never wins. On a tie the mark listed first
      // is kept.
      if (at < next) {
        next = at;
        found = &mark;
      }
    }
    if (found == nullptr) {
      // A mark that stands twice in the page is filled twice; one the page lacks just leaves its
      // content out.
      return filled + page.substr(from);
    }
    filled += page.substr(from, next - from) + found->second;
    from = next + found->first.size();
  }
}

}  // namespace

std::string ReportPage(const ReportData& data, const std::string& page,
                       const std::string& charts_library) {
  // One open end is named in words, as in "first day to" the given last day; only two open ends
  // give "(all days)".
  const std::string range = data.from_day.empty() && data.to_day.empty()
                                ? "(all days)"
                                : (data.from_day.empty() ? "first day" : data.from_day) + " to " +
                                      (data.to_day.empty() ? "last day" : data.to_day);
  std::vector<std::vector<std::string>> failures;
  for (const FailureCount& failure : data.failures) {
    failures.push_back({failure.message, std::to_string(failure.units)});
  }
  std::vector<std::vector<std::string>> times;
  for (const TimeBucket& bucket : data.times) {
    // The label is the bucket's start plus the common width: from 60 with a width of 10 gives "60
    // to 70 s", where a unit of exactly 70 belongs to the next bucket. `bucket_seconds` must
    // therefore be the width the buckets were counted with.
    times.push_back({std::to_string(bucket.from_seconds) + " to " +
                         std::to_string(bucket.from_seconds + data.bucket_seconds) + " s",
                     std::to_string(bucket.units)});
  }
  // The order of this list does not matter, since position in the page decides. The library's text
  // goes in unchanged, so it must already be fit for the place where its mark stands.
  return Filled(page, {{"<!--QRMX_RANGE-->", Escaped(range)},
                       {"<!--QRMX_BACKLOGS-->",
                        BacklogsSection(data.backlogs, data.backlogs_unread)},
                       {"<!--QRMX_DAYS_TABLE-->", DaysTable(data.days, false)},
                       {"<!--QRMX_STATIONS_TABLE-->", DaysTable(data.station_days, true)},
                       {"<!--QRMX_FAILURES_TABLE-->", Table({"message", "units"}, failures, 1)},
                       {"<!--QRMX_TIMES_TABLE-->", Table({"unit time", "units"}, times, 1)},
                       {"/*QRMX_DATA*/", ScriptData(data)},
                       {"/*QRMX_CHARTS_LIBRARY*/", charts_library}});
}

}  // namespace reports
