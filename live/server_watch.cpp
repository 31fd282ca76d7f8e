// The live page's watch on the line's database, on a thread of its own: it hears the stations'
// changes (LISTEN), reads the line once per burst of them, and publishes what changed to the
// page and its event streams; when the database is away (or its tables are older than this
// page), the page says why and since when, and the database is tried again after a second, then
// twice as long each time, up to every few seconds.
#include "live/server_parts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>
#include <string_view>

#include "alerts/alert_posts.h"
#include "line/line_schema.h"
#include "live/line_view.h"
#include "record/trouble.h"

namespace live {

namespace {

// The line is read again at most this often however fast the stations change, and at least
// this often (for the figures and the ages) when nothing changes.
constexpr std::chrono::milliseconds kBetweenReads{250};
constexpr std::chrono::seconds kReread{5};
// Every event stream gets a comment this often, so that a browser that has gone is found.
constexpr std::chrono::seconds kKeepAlive{10};
// After a failed connect or read, the database is tried again after a second, then after twice
// as long each time, up to this: the page is live again within seconds of the database's return.
constexpr std::chrono::seconds kLongestRetry{5};

// The page with the server's latest word in it, as a block of data that no browser runs, so that
// a browser that takes one picture of the page shows the line at once. The word is JSON, in
// which '<' is only ever inside a string and can be written as \u003c: nothing in it ends the
// block.
Body PageWithWord(const std::string& page, const char* kind, const std::string& json) {
  static constexpr std::string_view kPlace = "<!--first word-->";
  const std::size_t place = page.find(kPlace);
  if (place == std::string::npos) {
    return nullptr;
  }
  std::string word;
  word.reserve(json.size());
  for (const char c : json) {
    word += c == '<' ? std::string("\\u003c") : std::string(1, c);
  }
  return std::make_shared<const std::string>(
      page.substr(0, place) + "<script type=\"application/json\" id=\"first-word\" data-kind=\"" +
      kind + "\">" + word + "</script>" + page.substr(place + kPlace.size()));
}

// Whether the line's tables are of this tool's version or a later one: an older line lacks what
// the page shows until its owner runs init, and the page says so.
bool OfThisVersion(line::LineStore& store, std::string& error) {
  const std::optional<int> version = store.SchemaVersion(error);
  const int needed = static_cast<int>(line::LineMigrations().size());
  if (version && *version < needed) {
    error = "its tables are of version " + std::to_string(*version) + ", this page needs " +
            std::to_string(needed) + ": the owner brings them up to date with init";
  }
  return version && *version >= needed;
}

// Why the line's database is away, in its first line, with what mends it where the reader lacks a
// right.
std::string AwayReason(const std::string& error) {
  std::string reason = record::FirstLine(error);
  if (error.find("permission denied") != std::string::npos) {
    reason += " (the line's owner grants the reader what init lists)";
  }
  return reason;
}

// The line's database is away: the page says why and since when, over the line as last read
// (null when none), so that a page opened meanwhile never calls that line live, with the alerts
// open now.
void PublishAway(LineServer::Parts& parts, const std::string& reason, const std::string& since) {
  Body last;
  {
    std::lock_guard lock(parts.mutex);
    parts.away = reason;
    last = parts.line;
  }
  std::string json = QJsonDocument(QJsonObject{{"reason", QString::fromStdString(reason)},
                                               {"since", QString::fromStdString(since)}})
                         .toJson(QJsonDocument::Compact)
                         .toStdString();
  json.pop_back();
  const std::string alerts =
      parts.options.alerts != nullptr ? OpenAlertsJson(parts.options.alerts->Open()) : "[]";
  parts.Publish("away", json + ",\"alerts\":" + alerts +
                            ",\"line\":" + (last ? *last : std::string("null")) + "}");
}

}  // namespace

void LineServer::Parts::Publish(const char* kind, const std::string& json) {
  auto next = std::make_shared<const std::string>(std::string("event: ") + kind +
                                                  "\ndata: " + json + "\n\n");
  Body next_page = PageWithWord(options.page, kind, json);
  std::lock_guard lock(mutex);
  if (std::strcmp(kind, "line") == 0) {
    line = std::make_shared<const std::string>(json);
    away.clear();
  }
  if (event && *event == *next) {
    return;
  }
  event = std::move(next);
  page = std::move(next_page);
  ++version;
  ResumeStreams();
}

void LineServer::Parts::Tick() {
  std::lock_guard lock(mutex);
  ++tick;
  ResumeStreams();
}

// Follows the stations' changes: reads the line once per burst of them (and every few seconds
// anyway), and publishes it when it changed. The changes are heard on a connection of their own
// that runs no query, and drained as they come: a role that floods the channels costs a
// re-read at most every kBetweenReads, and never the memory of what it sent.
void LineServer::Parts::Watch() {
  std::unique_ptr<line::LineStore> listener;
  std::unique_ptr<line::LineStore> store;
  LineReader reader(options.limits, options.alerts);
  std::chrono::seconds retry{1};
  bool was_away = false;
  std::string away_since;
  const auto away = [&](const std::string& error) {
    listener.reset();
    store.reset();
    const std::string reason = AwayReason(error);
    const alerts::Moment now = alerts::MomentNow(reader.zone());
    if (!was_away) {
      away_since = now.text;
    }
    if (options.alerts != nullptr) {
      options.alerts->LineUnreadable(reason, now);
    }
    PublishAway(*this, reason, away_since);
    Log("the line's database is away: " + record::FirstLine(error) + "; trying again in " +
        std::to_string(retry.count()) + " s");
    was_away = true;
    SleepUntil(Clock::now() + retry);
    retry = std::min(retry * 2, kLongestRetry);
  };
  // Units may have arrived since the last read: the day's figures are read again only then.
  bool units_arrived = true;
  Clock::time_point last_tick = Clock::now();
  while (!stopping) {
    std::string error;
    if (!store) {
      units_arrived = true;
      listener = line::LineStore::Connect(options.conninfo, ReaderOptions(&stopping), error);
      store = listener ? line::LineStore::Connect(options.conninfo, ReaderOptions(&stopping), error)
                       : nullptr;
      if (!store || !OfThisVersion(*store, error) ||
          !listener->Listen(line::kStationsChannel, error) ||
          !listener->Listen(line::kUnitsChannel, error)) {
        away(error);
        continue;
      }
    }
    const Clock::time_point read_at = Clock::now();
    const std::optional<std::string> now = reader.Read(*store, units_arrived, error);
    if (!now) {
      away(error);
      continue;
    }
    retry = std::chrono::seconds(1);
    if (was_away) {
      Log("the line's database answers again");
      was_away = false;
    }
    Publish("line", *now);
    std::set<std::string> told_on;
    while (!stopping) {
      TellServiceAlive();
      const Clock::time_point next = std::min(last_tick + kKeepAlive, read_at + kReread);
      const bool told = listener->Notified(
          std::chrono::duration_cast<std::chrono::milliseconds>(
              std::max<Clock::duration>(next - Clock::now(), Clock::duration::zero())),
          told_on, error);
      if (!error.empty()) {
        away(error);
        break;
      }
      if (Clock::now() >= last_tick + kKeepAlive) {
        Tick();
        last_tick = Clock::now();
      }
      // Every few seconds the whole line is read anyway.
      units_arrived = told_on.contains(line::kUnitsChannel) || Clock::now() >= read_at + kReread;
      if (told || Clock::now() >= read_at + kReread) {
        break;
      }
    }
    // Until the next read, what the channels tell is drained as it comes.
    while (!stopping && listener && Clock::now() < read_at + kBetweenReads) {
      std::string error;
      listener->Notified(std::chrono::duration_cast<std::chrono::milliseconds>(
                             read_at + kBetweenReads - Clock::now()),
                         told_on, error);
      units_arrived = units_arrived || told_on.contains(line::kUnitsChannel);
      if (!error.empty()) {
        away(error);
      }
    }
  }
}

}  // namespace live
