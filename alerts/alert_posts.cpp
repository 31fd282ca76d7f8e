/*
 * Turns alerts and their news into JSON and chat lines, reads the kept JSON back, and writes the
 * times that go into them. AlertJson and NewsJson build the objects for both the post and the kept
 * file, so a change to either changes both formats. KeptFromJson goes the other way through
 * AlertOf, and works out an end's milliseconds from its text when the file holds none. AlertClock
 * holds a zone Qt knows, or a zone's name with a fixed offset measured from one read.
 */
#include "alerts/alert_posts.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>
#include <QTimeZone>
#include <cmath>

#include "line/line_trouble.h"
#include "quoting/quoting.h"

namespace alerts {

namespace {

// A station's name and its reasons in a chat's line, at most, in characters.
constexpr std::size_t kChatNameMost = 64;
constexpr std::size_t kChatTextMost = 300;

// Indexed by NewsKind's value in NewsJson, so the order here must be the enum's. KeptFromJson
// compares with the same words: a start or update renamed here alone would be read back as an end.
constexpr const char* kEvents[] = {"start", "update", "end"};

constexpr const char* kTimeFormat = "yyyy-MM-dd HH:mm:ss";
// Every zone's offset from UTC is whole quarters of an hour.
constexpr std::int64_t kQuarterMs = 15 * 60 * 1000;

QString Text(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Std(const QJsonValue& value) {
  return value.toString().toStdString();
}

QJsonArray ReasonsJson(const std::vector<Attention>& reasons) {
  QJsonArray json;
  for (const Attention& reason : reasons) {
    json.append(QJsonObject{{"rule", Text(reason.rule)}, {"text", Text(reason.text)}});
  }
  return json;
}

std::vector<Attention> ReasonsOf(const QJsonValue& json) {
  std::vector<Attention> reasons;
  for (const QJsonValue& reason : json.toArray()) {
    reasons.push_back({Std(reason["rule"]), Std(reason["text"])});
  }
  return reasons;
}

QJsonObject AlertJson(const Alert& alert) {
  return QJsonObject{
      {"id", Text(alert.id)},           {"seq", alert.seq},
      {"station", Text(alert.station)}, {"reasons", ReasonsJson(alert.reasons)},
      {"since", Text(alert.since)},     {"since_ms", static_cast<double>(alert.since_ms)}};
}

// Reads leniently: a key that is missing or of another type gives "", 0 or no reasons, and no
// error. The values are placed by position, so their order must follow Alert's fields.
Alert AlertOf(const QJsonValue& json) {
  return {Std(json["id"]),
          Std(json["station"]),
          ReasonsOf(json["reasons"]),
          Std(json["since"]),
          static_cast<std::int64_t>(json["since_ms"].toDouble()),
          json["seq"].toInt()};
}

QJsonObject NewsJson(const AlertNews& news) {
  QJsonObject json = AlertJson(news.alert);
  // A post gives its times as text alone; KeptJson puts since_ms back for the kept file.
  json.remove("since_ms");
  json.insert("event", kEvents[static_cast<int>(news.kind)]);
  if (news.kind == NewsKind::kEnd) {
    json.insert("ended", Text(news.ended));
  }
  return json;
}

// The news as a line of a chat.
std::string ChatLine(const AlertNews& news) {
  const Alert& alert = news.alert;
  // The line's own alert has no station to name. A start and an update of it read the same; just
  // the end differs, as it tells both times.
  if (alert.station.empty()) {
    const std::string why = quoting::ForChat(ReasonsText(alert), kChatTextMost);
    return news.kind == NewsKind::kEnd
               ? "The line can be read again (it could not from " + alert.since + " to " +
                     news.ended + ": " + why + ")"
               : "The line cannot be read: " + why + " (since " + alert.since + ")";
  }
  const std::string station = quoting::ForChat(line::ShownSubject(alert.station), kChatNameMost);
  const std::string reasons = quoting::ForChat(ReasonsText(alert), kChatTextMost);
  switch (news.kind) {
    case NewsKind::kStart:
      return station + " needs you: " + reasons + " (since " + alert.since + ")";
    case NewsKind::kUpdate:
      return station + " needs you for more: " + reasons + " (since " + alert.since + ")";
    case NewsKind::kEnd:
      break;
  }
  return station + " no longer needs you: " + reasons + " (from " + alert.since + " to " +
         news.ended + ")";
}

// A time as written, read in `zone`: invalid when it is not one.
QDateTime Written(const std::string& text, const QTimeZone& zone) {
  const QString written = Text(text);
  const QDate date = QDate::fromString(written.left(10), "yyyy-MM-dd");
  const QTime time = QTime::fromString(written.mid(11), "HH:mm:ss");
  // 19 is the 10 characters of the date, a space and the 8 of the time. The size is tested before
  // written[10], so a short text is not indexed past its end.
  return written.size() == 19 && written[10] == ' ' && date.isValid() && time.isValid()
             ? QDateTime(date, time, zone)
             : QDateTime();
}

// When a kept end was, for a file that kept no ended_ms: its time in the file's zone (for "",
// this machine's, as Qt takes it and as serve then wrote it), or, in one Qt does not know, as long
// after its alert's start as their times say.
std::int64_t EndedMs(const AlertNews& news, const std::string& zone) {
  const QTimeZone in(QByteArray::fromStdString(zone));
  const QDateTime ended = Written(news.ended, in.isValid() ? in : QTimeZone::utc());
  const QDateTime since = Written(news.alert.since, QTimeZone::utc());
  if (in.isValid() && ended.isValid()) {
    return ended.toMSecsSinceEpoch();
  }
  // Where Qt does not know the zone, both texts were read as UTC, so the unknown offset cancels
  // out: from 06:22:05 to 06:30:05 is 480000 ms, added to since_ms. When either text is no time,
  // the end is put at the start.
  return news.alert.since_ms +
         (since.isValid() && ended.isValid() ? since.msecsTo(ended) : std::int64_t{0});
}

std::string Compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

std::string PostJson(const std::vector<AlertNews>& news, const std::string& zone) {
  QJsonArray alerts;
  std::string text;
  for (const AlertNews& each : news) {
    alerts.append(NewsJson(each));
    if (!text.empty()) {
      text += '\n';
    }
    text += ChatLine(each);
  }
  return Compact(QJsonObject{{"alerts", alerts}, {"zone", Text(zone)}, {"text", Text(text)}});
}

std::string ReasonsText(const Alert& alert) {
  std::string text;
  for (const Attention& reason : alert.reasons) {
    if (!text.empty()) {
      text += "; ";
    }
    text += reason.text;
  }
  return text;
}

std::string KeptJson(const KeptAlerts& kept) {
  QJsonArray open;
  for (const Alert& alert : kept.open) {
    open.append(AlertJson(alert));
  }
  QJsonArray waiting;
  for (const AlertNews& news : kept.waiting) {
    QJsonObject json = NewsJson(news);
    json.insert("since_ms", static_cast<double>(news.alert.since_ms));
    if (news.kind == NewsKind::kEnd) {
      json.insert("ended_ms", static_cast<double>(news.ended_ms));
    }
    waiting.append(json);
  }
  return Compact(
      QJsonObject{{"version", 1}, {"zone", Text(kept.zone)}, {"open", open}, {"waiting", waiting}});
}

std::optional<KeptAlerts> KeptFromJson(const std::string& json, std::string& error) {
  QJsonParseError parse;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &parse);
  const QJsonObject kept = document.object();
  // A text that does not parse gives a null document. One that parses to something other than an
  // object gives an empty object here, whose version reads as 0, so it is turned down as well.
  if (document.isNull() || kept["version"].toInt() != 1) {
    error = document.isNull() ? parse.errorString().toStdString() : "not of version 1";
    return std::nullopt;
  }
  KeptAlerts alerts{{}, {}, Std(kept["zone"])};
  for (const QJsonValue& alert : kept["open"].toArray()) {
    alerts.open.push_back(AlertOf(alert));
  }
  for (const QJsonValue& news : kept["waiting"].toArray()) {
    const std::string event = Std(news["event"]);
    const NewsKind kind = event == "start"    ? NewsKind::kStart
                          : event == "update" ? NewsKind::kUpdate
                                              : NewsKind::kEnd;
    AlertNews told{AlertOf(news), kind, Std(news["ended"])};
    if (kind == NewsKind::kEnd) {
      told.ended_ms = news["ended_ms"].isDouble()
                          ? static_cast<std::int64_t>(news["ended_ms"].toDouble())
                          : EndedMs(told, alerts.zone);
    }
    alerts.waiting.push_back(told);
  }
  return alerts;
}

AlertClock::AlertClock(const std::string& zone) {
  // Qt takes "" for this machine's zone.
  if (!zone.empty() && QTimeZone(QByteArray::fromStdString(zone)).isValid()) {
    zone_ = zone;
  }
}

AlertClock::AlertClock(const std::string& zone, const Moment& read) : AlertClock(zone) {
  const QDateTime shown = Written(read.text, QTimeZone::utc());
  // The delegated constructor set zone_ to `zone` only if Qt knows it, so a difference means it
  // does not. A read whose text is no time leaves the clock at UTC.
  if (zone_ != zone && !zone.empty() && shown.isValid()) {
    zone_ = zone;
    // The shown text read as UTC, less the true milliseconds, is the zone's offset. The text drops
    // the fraction of a second, hence the rounding: 14:22:05 shown at 06:22:05.400 UTC gives
    // 28799600 ms, or 31.9996 quarters, rounded to 32, which is 28800000 ms or 8 hours. The
    // division is in doubles, as whole numbers would cut it to 31.
    const double offset = static_cast<double>(shown.toMSecsSinceEpoch() - read.ms);
    offset_ms_ = std::llround(offset / kQuarterMs) * kQuarterMs;
  }
}

std::string AlertClock::Text(std::int64_t ms) const {
  const QDateTime at =
      QDateTime::fromMSecsSinceEpoch(ms + offset_ms_.value_or(0), QTimeZone::utc());
  // With an offset, the milliseconds are shifted already and are printed as if in UTC, so Qt is
  // not asked for a zone it does not know. The test is whether an offset is held, so one of 0
  // counts too.
  return (offset_ms_ ? at : at.toTimeZone(QTimeZone(QByteArray::fromStdString(zone_))))
      .toString(kTimeFormat)
      .toStdString();
}

Moment MomentNow(const std::string& zone) {
  const QDateTime now = QDateTime::currentDateTime();
  const QTimeZone line(QByteArray::fromStdString(zone));
  return {
      now.toMSecsSinceEpoch(),
      (line.isValid() ? now.toTimeZone(line) : now).toString("yyyy-MM-dd HH:mm:ss").toStdString()};
}

}  // namespace alerts
