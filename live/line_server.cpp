// One file for the live page's server, longer than most: its HTTP side, the threads that read
// the line and answer the look-ups, and the bookkeeping that keeps idle, slow and hostile clients
// within bounds all share one set of parts (Parts), whose locks and lifetimes read right only
// together. The access key's cookies, which need none of them, are apart (access_key).
#include "live/line_server.h"

#include <microhttpd.h>

#include <QByteArrayView>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include "alerts/alert_posts.h"
#include "line/line_schema.h"
#include "line/line_store.h"
#include "live/access_key.h"
#include "live/line_view.h"
#include "live/service_manager.h"
#include "record/trouble.h"

namespace live {

namespace {

using Clock = std::chrono::steady_clock;
using Body = std::shared_ptr<const std::string>;

// The page runs its own script and style and talks to this server only.
constexpr char kSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// The line is read again at most this often however fast the stations change, and at least
// this often (for the figures and the ages) when nothing changes.
constexpr std::chrono::milliseconds kBetweenReads{250};
constexpr std::chrono::seconds kReread{5};
// Every event stream gets a comment this often, so that a browser that has gone is found.
constexpr std::chrono::seconds kKeepAlive{10};
// Look-ups waiting for the database at most, and the bytes of answers held for clients at most.
constexpr std::size_t kLookupsWaiting = 32;
constexpr std::size_t kAnswerBytes = 24 * 1024 * 1024;
constexpr std::size_t kLongestArgument = 64;
// After a failed connect or read, the database is tried again after a second, then after twice
// as long each time, up to this: the page is live again within seconds of the database's return.
constexpr std::chrono::seconds kLongestRetry{5};

// The page that asks for the line's access key, sent back to this server alone.
constexpr char kKeyPage[] = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>QR-MX770 line, live</title>
<link rel="stylesheet" href="/live.css"></head><body>
<h1>QR-MX770 line, live</h1>
<form method="post" action="/key"><label>The line's access key
<input name="key" type="password" autocomplete="current-password" maxlength="128" autofocus>
</label> <button type="submit">Open</button></form>
</body></html>
)html";
constexpr char kKeyPagePolicy[] =
    "default-src 'none'; style-src 'self'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";
constexpr char kKeyCookie[] = "qrmx770_key";
constexpr std::size_t kLongestForm = 256;

line::LineOptions ReaderOptions(const std::atomic<bool>* cancel) {
  return {.read_only = true,
          .connect_limit = std::chrono::seconds(10),
          .statement_limit = std::chrono::seconds(10),
          .silence_limit = std::chrono::seconds(20),
          .cancel = cancel};
}

// A look-up that the database thread answers while its connection waits, suspended.
struct Lookup {
  enum class What { kUnitsOf, kTranscript, kStationDay };
  What what = What::kUnitsOf;  // units by MAC or SN, a unit's transcript, a station's day
  std::string argument;
  MHD_Connection* connection = nullptr;
  // The answer, once there is one.
  unsigned status = MHD_HTTP_SERVICE_UNAVAILABLE;
  const char* type = "text/plain; charset=utf-8";
  Body body = {};
  std::size_t counted = 0;  // bytes of the answer counted against kAnswerBytes
};

// What a request holds between the calls that libmicrohttpd makes for it: from the moment its
// address came (which is looked at before it is decoded) to its end.
struct Request {
  enum class Kind { kNew, kNulInAddress, kKeyForm, kLookup };
  Kind kind = Kind::kNew;
  std::string form;                // the key form's body, as it comes
  std::unique_ptr<Lookup> lookup;  // once it waits for the database
};

// An event stream: what it is sending, which event and keep-alive it has sent, and whose it is.
struct Stream {
  LineServer::Parts* parts = nullptr;
  MHD_Connection* connection = nullptr;
  Body piece = {};
  std::size_t offset = 0;
  std::uint64_t version = 0;
  std::uint64_t tick = 0;
  std::string browser;  // its cookie's browser, or without a key its client's address
  std::string address;  // its client's address
  MHD_socket socket = MHD_INVALID_SOCKET;
  // It ends then, and the browser comes back (with its cookie, which is then given anew).
  Clock::time_point until = Clock::time_point::max();
  bool suspended = false;  // waiting for the next event
  bool ended = false;      // closed to leave room for another
};

// What is kept of a connection from its start to its close.
struct Peer {
  std::string cookie;  // the Set-Cookie of its next answer, when its browser is given its cookie
};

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

}  // namespace

struct LineServer::Parts {
  Options options;
  std::vector<std::string> hosts;  // the Host headers taken
  MHD_Daemon* daemon = nullptr;
  std::atomic<bool> stopping = false;

  std::mutex mutex;  // guards what follows
  Body line;         // the line's data, for /line
  std::string away;  // why the line's database is away, when it is
  Body event;        // the latest event, for the streams
  Body page;         // the page with the latest event's word in it
  std::uint64_t version = 0;
  std::uint64_t tick = 0;
  bool closing = false;
  std::vector<Stream*> streams;    // every stream, the oldest first
  std::vector<Stream*> suspended;  // those waiting for the next event
  std::deque<Lookup*> lookups;
  std::condition_variable lookup_added;
  std::size_t answer_bytes = 0;

  std::thread watcher;
  std::thread answerer;
  std::thread guard;

  // The connections whose request has not come whole yet, by when their wait began: each is
  // given up once the deadline passes, however slowly it trickles in (on the HTTP thread's
  // callbacks and the guard's thread alike).
  struct Waiting {
    MHD_socket socket;
    Clock::time_point since;
    bool proven;  // its last request held the key
  };
  std::mutex waiting_mutex;  // guards what follows
  std::map<MHD_Connection*, Waiting> waiting;
  std::set<MHD_Connection*> proven;
  AccessKey key;

  // Closes the connection (under the HTTP thread, which then ends it as one that failed).
  static void Close(MHD_socket socket) {
#ifdef _WIN32
    shutdown(socket, SD_BOTH);
#else
    shutdown(socket, SHUT_RDWR);
#endif
  }

  // Called with the mutex held.
  void ResumeStreams() {
    for (Stream* stream : suspended) {
      stream->suspended = false;
      MHD_resume_connection(stream->connection);
    }
    suspended.clear();
  }

  // A new event for the streams, unless it is the latest again; the line's data as /line.
  void Publish(const char* kind, const std::string& json) {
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

  void Tick() {
    std::lock_guard lock(mutex);
    ++tick;
    ResumeStreams();
  }

  // Sleeps in short slices until `until`, or until the server stops.
  void SleepUntil(Clock::time_point until) const {
    TellServiceAlive();
    while (!stopping && Clock::now() < until) {
      std::this_thread::sleep_for(
          std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(50)));
    }
  }

  void Watch();
  void GiveUpOnSlowRequests();
  void Log(const std::string& line) const {
    if (options.log && !stopping) {
      options.log(line);
    }
  }
  void Answer();
  void AnswerOne(std::unique_ptr<line::LineStore>& store, Lookup& lookup);
  bool MayRead(Lookup& lookup, std::int64_t size);
  std::optional<std::string> TranscriptAnswer(line::LineStore& store, Lookup& lookup,
                                              std::string& error);
};

namespace {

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

// Gives up on each connection whose request has not come whole within kRequestSeconds, by
// closing its socket under the HTTP thread, which then ends the connection as one that failed.
void LineServer::Parts::GiveUpOnSlowRequests() {
  while (!stopping) {
    SleepUntil(Clock::now() + std::chrono::seconds(1));
    std::lock_guard lock(waiting_mutex);
    for (auto each = waiting.begin(); each != waiting.end();) {
      if (Clock::now() - each->second.since < std::chrono::seconds(kRequestSeconds)) {
        ++each;
        continue;
      }
      Close(each->second.socket);
      each = waiting.erase(each);
    }
  }
}

// Answers the look-ups, one at a time, on a connection of its own.
void LineServer::Parts::Answer() {
  std::unique_ptr<line::LineStore> store;
  while (true) {
    Lookup* lookup = nullptr;
    {
      std::unique_lock lock(mutex);
      lookup_added.wait(lock, [this] { return stopping || !lookups.empty(); });
      if (lookups.empty()) {
        return;
      }
      lookup = lookups.front();
      lookups.pop_front();
    }
    AnswerOne(store, *lookup);
    std::lock_guard lock(mutex);
    answer_bytes -= lookup->counted;  // what was set aside for it before it was read
    if (answer_bytes + lookup->body->size() > kAnswerBytes) {
      lookup->status = MHD_HTTP_SERVICE_UNAVAILABLE;
      lookup->type = "text/plain; charset=utf-8";
      lookup->body = std::make_shared<const std::string>("too many answers in flight\n");
    }
    lookup->counted = lookup->body->size();
    answer_bytes += lookup->counted;
    MHD_resume_connection(lookup->connection);  // the last use of the look-up here
  }
}

// Whether a transcript of `size` bytes may be read now: its bytes are set aside for it before it
// is read, so that the answers held stay within kAnswerBytes.
bool LineServer::Parts::MayRead(Lookup& lookup, std::int64_t size) {
  const auto refuse = [&](unsigned status, std::string why) {
    lookup.status = status;
    lookup.body = std::make_shared<const std::string>(std::move(why));
    return false;
  };
  if (size < 0) {
    return refuse(MHD_HTTP_NOT_FOUND, "no such unit\n");
  }
  if (static_cast<std::uint64_t>(size) > record::kLargestTranscript) {
    return refuse(MHD_HTTP_CONTENT_TOO_LARGE,
                  "this unit's console output is " + std::to_string(size) +
                      " bytes, more than the page serves; qrmx770_record --line CONNINFO "
                      "transcript " +
                      lookup.argument + " gives it\n");
  }
  std::lock_guard lock(mutex);
  if (answer_bytes + static_cast<std::size_t>(size) > kAnswerBytes) {
    return refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "too many answers in flight\n");
  }
  lookup.counted = static_cast<std::size_t>(size);
  answer_bytes += lookup.counted;
  return true;
}

// The console output read, never unpacked beyond the bytes set aside for it: a packing that
// claims less than it holds is answered as such.
std::optional<std::string> LineServer::Parts::TranscriptAnswer(line::LineStore& store,
                                                               Lookup& lookup, std::string& error) {
  std::optional<record::Unpacked> unpacked =
      TranscriptOf(store, lookup.argument, lookup.counted, error);
  if (unpacked && !unpacked->whole) {
    lookup.status = MHD_HTTP_CONTENT_TOO_LARGE;
    lookup.body = std::make_shared<const std::string>(
        "this unit's console output is damaged or unpacks to more than the " +
        std::to_string(lookup.counted) + " bytes its record claims or holds; qrmx770_record --line "
        "CONNINFO transcript " + lookup.argument + " gives what it can\n");
    return std::nullopt;
  }
  return unpacked ? std::optional(std::move(unpacked->bytes)) : std::nullopt;
}

void LineServer::Parts::AnswerOne(std::unique_ptr<line::LineStore>& store, Lookup& lookup) {
  std::string error;
  if (!store && !stopping) {
    store = line::LineStore::Connect(options.conninfo, ReaderOptions(&stopping), error);
  }
  std::optional<std::string> answer;
  const bool transcript = lookup.what == Lookup::What::kTranscript;
  if (store && transcript) {
    const std::optional<std::int64_t> size = TranscriptSize(*store, lookup.argument, error);
    if (size && !MayRead(lookup, *size)) {
      return;
    }
    if (!size) {
      store.reset();
    }
  }
  if (store) {
    answer = transcript ? TranscriptAnswer(*store, lookup, error)
             : lookup.what == Lookup::What::kStationDay
                 ? StationDay(*store, lookup.argument, error)
                 : FoundUnits(*store, lookup.argument, error);
    if (!answer && !error.empty()) {
      store.reset();  // made anew for the next look-up
    }
  }
  if (answer) {
    lookup.status = MHD_HTTP_OK;
    // Console bytes as the device sent them, in the stations' code page; never a page.
    lookup.type = transcript ? "text/plain; charset=GB18030" : "application/json";
    lookup.body = std::make_shared<const std::string>(std::move(*answer));
  } else if (!lookup.body) {  // not refused already
    lookup.status = error.empty() && store ? MHD_HTTP_NOT_FOUND : MHD_HTTP_SERVICE_UNAVAILABLE;
    lookup.body = std::make_shared<const std::string>(
        error.empty() && store ? "no such unit\n" : "the line's database did not answer\n");
  }
}

namespace {

Peer* PeerOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<Peer*>(info->socket_context) : nullptr;
}

MHD_Result Queue(MHD_Connection* connection, unsigned status, const char* type,
                 MHD_Response* response, const char* policy = kSecurityPolicy) {
  if (Peer* peer = PeerOf(connection); peer != nullptr && !peer->cookie.empty()) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_SET_COOKIE, peer->cookie.c_str());
    peer->cookie.clear();
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_SECURITY_POLICY, policy);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

// An answer held in memory once, however many clients take it.
MHD_Result Reply(MHD_Connection* connection, unsigned status, const char* type, Body body) {
  const std::size_t size = body->size();
  auto* held = new Body(std::move(body));
  MHD_Response* response = MHD_create_response_from_callback(
      size, 32 * 1024,
      [](void* cls, std::uint64_t position, char* buffer, std::size_t most) -> ssize_t {
        const std::string& text = **static_cast<Body*>(cls);
        const std::size_t count = std::min(most, text.size() - static_cast<std::size_t>(position));
        std::memcpy(buffer, text.data() + position, count);
        return static_cast<ssize_t>(count);
      },
      held, [](void* cls) { delete static_cast<Body*>(cls); });
  return Queue(connection, status, type, response);
}

MHD_Result ReplyText(MHD_Connection* connection, unsigned status, const char* text) {
  return Reply(connection, status, "text/plain; charset=utf-8",
               std::make_shared<const std::string>(text));
}

MHD_Result ReplyFile(MHD_Connection* connection, const std::string& content, const char* type) {
  MHD_Response* response = MHD_create_response_from_buffer(
      content.size(), const_cast<char*>(content.data()), MHD_RESPMEM_PERSISTENT);
  return Queue(connection, MHD_HTTP_OK, type, response);
}

// Sends the latest event when the stream has not had it, a comment at each keep-alive, and
// otherwise waits, suspended, for the next.
ssize_t StreamRead(void* cls, std::uint64_t, char* buffer, std::size_t most) {
  auto& stream = *static_cast<Stream*>(cls);
  if (!stream.piece || stream.offset == stream.piece->size()) {
    static const Body keep_alive = std::make_shared<const std::string>(":\n\n");
    LineServer::Parts& parts = *stream.parts;
    std::lock_guard lock(parts.mutex);
    if (stream.ended) {
      return MHD_CONTENT_READER_END_WITH_ERROR;  // the connection is closed
    }
    if (parts.closing || Clock::now() >= stream.until) {
      return MHD_CONTENT_READER_END_OF_STREAM;
    }
    if (parts.event && stream.version != parts.version) {
      stream.piece = parts.event;
      stream.version = parts.version;
    } else if (stream.tick != parts.tick) {
      stream.piece = keep_alive;
    } else {
      stream.suspended = true;
      parts.suspended.push_back(&stream);
      MHD_suspend_connection(stream.connection);
      return 0;
    }
    stream.tick = parts.tick;
    stream.offset = 0;
  }
  const std::size_t count = std::min(most, stream.piece->size() - stream.offset);
  std::memcpy(buffer, stream.piece->data() + stream.offset, count);
  stream.offset += count;
  return static_cast<ssize_t>(count);
}

// Called with the mutex held, on the HTTP thread: ends the stream, its socket shut and, when it
// waits for an event, resumed to end.
void EndStream(LineServer::Parts& parts, Stream& stream) {
  stream.ended = true;
  std::erase(parts.streams, &stream);
  LineServer::Parts::Close(stream.socket);
  if (stream.suspended) {
    stream.suspended = false;
    std::erase(parts.suspended, &stream);
    MHD_resume_connection(stream.connection);
  }
}

// Called with the mutex held: of the streams `within` takes, the oldest of whoever holds the most
// of them (by `whose`; of those alike, the one whose oldest stream is oldest), when they are more
// than `most`; else none.
template <typename Within, typename Whose>
Stream* OldestOfTheMost(const LineServer::Parts& parts, std::size_t most, const Within& within,
                        const Whose& whose) {
  std::map<std::string_view, std::size_t> held;
  std::size_t count = 0;
  for (const Stream* each : parts.streams) {
    if (within(*each)) {
      ++held[whose(*each)];
      ++count;
    }
  }
  Stream* oldest = nullptr;
  std::size_t most_held = 0;
  for (Stream* each : parts.streams) {  // the oldest first
    if (count > most && within(*each) && held[whose(*each)] > most_held) {
      most_held = held[whose(*each)];
      oldest = each;
    }
  }
  return oldest;
}

// The bounds on streams, kept as each comes: a browser's own (its tabs share one, so that more
// are streams it left behind, or streams opened to take the connections), one address's (behind
// a proxy every browser comes from its address) and all of them, so that the connections left
// always answer the page, its files and /line. Beyond a bound, the oldest stream of the browser
// that holds the most is closed (beyond all of them, of the address that holds the most) rather
// than the new one refused: a browser never asks again for a stream refused, and streams never
// end on their own, so that whoever held them first would hold them for good; a browser whose
// stream is closed opens another on its own, and one that holds many closes its own first.
void BoundStreams(LineServer::Parts& parts, const Stream& newest) {
  const auto browser = [](const Stream& stream) -> std::string_view { return stream.browser; };
  const auto address = [](const Stream& stream) -> std::string_view { return stream.address; };
  const auto of_address = [&](const std::string& of) {
    return OldestOfTheMost(
        parts, 0, [&](const Stream& stream) { return stream.address == of; }, browser);
  };
  if (Stream* oldest = OldestOfTheMost(
          parts, LineServer::kStreamsPerBrowser,
          [&](const Stream& stream) { return stream.browser == newest.browser; }, browser)) {
    EndStream(parts, *oldest);
  }
  if (Stream* oldest = OldestOfTheMost(
          parts, LineServer::kStreamsPerAddress,
          [&](const Stream& stream) { return stream.address == newest.address; }, browser)) {
    EndStream(parts, *oldest);
  }
  if (const Stream* most = OldestOfTheMost(
          parts, LineServer::kStreams, [](const Stream&) { return true; }, address)) {
    EndStream(parts, *of_address(most->address));
  }
}

// The client's address, as bytes: what the limit per address counts by.
std::string AddressOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  const sockaddr* address = info != nullptr ? info->client_addr : nullptr;
  if (address == nullptr) {
    return {};
  }
  return address->sa_family == AF_INET6
             ? std::string(reinterpret_cast<const char*>(
                               &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr),
                           sizeof(in6_addr))
             : std::string(reinterpret_cast<const char*>(
                               &reinterpret_cast<const sockaddr_in*>(address)->sin_addr),
                           sizeof(in_addr));
}

// Who asks: a browser by its cookie or, without a key, by its address.
struct Asker {
  std::string browser;
  std::int64_t cookie_ends = 0;  // when the cookie it holds ends (without a key, none)
};

MHD_Result ReplyStream(LineServer::Parts& parts, MHD_Connection* connection, const Asker& asker) {
  const MHD_ConnectionInfo* socket =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (socket == nullptr) {
    return MHD_NO;
  }
  auto* stream = new Stream{.parts = &parts,
                            .connection = connection,
                            .browser = asker.browser,
                            .address = AddressOf(connection),
                            .socket = socket->connect_fd};
  // A day before its cookie ends, so that the browser is given it anew before it does.
  if (asker.cookie_ends != 0) {
    stream->until = Clock::now() + std::chrono::seconds(asker.cookie_ends - AccessKey::Now() -
                                                        AccessKey::kRenewAfterSeconds);
  }
  MHD_Response* response = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, 16 * 1024, StreamRead, stream, [](void* cls) {
        auto* stream = static_cast<Stream*>(cls);
        {
          std::lock_guard lock(stream->parts->mutex);
          std::erase(stream->parts->streams, stream);
          std::erase(stream->parts->suspended, stream);
        }
        delete stream;
      });
  if (response == nullptr) {
    delete stream;
    return MHD_NO;
  }
  {
    std::lock_guard lock(parts.mutex);
    stream->tick = parts.tick;
    parts.streams.push_back(stream);
    BoundStreams(parts, *stream);
  }
  return Queue(connection, MHD_HTTP_OK, "text/event-stream; charset=utf-8", response);
}

// A MAC or SN as scanned, or a unit's id: letters, digits, ':' and '-', and not too long.
bool IsLookupArgument(const char* text) {
  if (text == nullptr || *text == '\0' || std::strlen(text) > kLongestArgument) {
    return false;
  }
  return std::all_of(text, text + std::strlen(text), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' ||
           c == '-';
  });
}

// A station's name as the line keeps it: any UTF-8 text of at most 200 bytes (the database
// would refuse other bytes, which is no trouble of the database's).
bool IsStationArgument(const char* text) {
  return text != nullptr && *text != '\0' && std::strlen(text) <= 200 &&
         QByteArrayView(text).isValidUtf8();
}

MHD_Result StartLookup(LineServer::Parts& parts, MHD_Connection* connection, Lookup::What what,
                       const char* argument, Request& request) {
  if (what == Lookup::What::kStationDay ? !IsStationArgument(argument)
                                        : !IsLookupArgument(argument)) {
    return ReplyText(connection, MHD_HTTP_BAD_REQUEST,
                     what == Lookup::What::kTranscript   ? "id: a unit's id\n"
                     : what == Lookup::What::kStationDay ? "name: a station's name\n"
                                                         : "q: a MAC or an SN\n");
  }
  std::lock_guard lock(parts.mutex);
  if (parts.stopping || parts.lookups.size() >= kLookupsWaiting) {
    return ReplyText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "busy, try again\n");
  }
  request.kind = Request::Kind::kLookup;
  request.lookup = std::make_unique<Lookup>(
      Lookup{.what = what, .argument = argument, .connection = connection});
  MHD_suspend_connection(connection);
  parts.lookups.push_back(request.lookup.get());
  parts.lookup_added.notify_one();
  return MHD_YES;
}

// What is wrong with the request's Host header, if anything: there must be one, naming this
// server, so that another site's page cannot reach it through a name of its own (DNS
// rebinding).
const char* HostProblem(const LineServer::Parts& parts, MHD_Connection* connection) {
  int hosts = 0;
  MHD_get_connection_values(
      connection, MHD_HEADER_KIND,
      [](void* count, MHD_ValueKind, const char* key, const char*) {
        const std::string_view name(key);
        *static_cast<int*>(count) +=
            name.size() == 4 && std::equal(name.begin(), name.end(), "host", [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) == b;
            });
        return MHD_YES;
      },
      &hosts);
  if (hosts > 1) {
    return "more than one Host header\n";
  }
  const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
  if (host == nullptr ||
      std::find(parts.hosts.begin(), parts.hosts.end(), host) == parts.hosts.end()) {
    return "not this server's name: serve takes the names it is reached by with --name\n";
  }
  return nullptr;
}

// Has the browser kept its cookie (for this server only, never readable by a script nor sent by
// another site's page) from the next answer on its connection. Behind a TLS proxy the cookie is
// never sent in the clear (a client that claims TLS only makes its own cookie stricter).
void GiveCookie(const LineServer::Parts& parts, MHD_Connection* connection,
                const AccessKey::Browser& browser) {
  Peer* peer = PeerOf(connection);
  if (peer == nullptr) {
    return;
  }
  const char* scheme =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Forwarded-Proto");
  const bool tls = scheme != nullptr && std::string_view(scheme) == "https";
  peer->cookie =
      std::string(kKeyCookie) + "=" + parts.key.Cookie(browser) +
      "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" + std::to_string(AccessKey::kCookieSeconds) +
      (tls ? "; Secure" : "");
}

// Who asks: the browser whose cookie came (given anew with the answer once a day of it has
// passed), or, without a key, the client's address; nothing when the key is needed and the
// cookie is none of its.
std::optional<Asker> AskerOf(const LineServer::Parts& parts, MHD_Connection* connection) {
  if (!parts.key.needed()) {
    return Asker{.browser = "address " + AddressOf(connection)};
  }
  const char* cookie = MHD_lookup_connection_value(connection, MHD_COOKIE_KIND, kKeyCookie);
  const std::int64_t now = AccessKey::Now();
  std::optional<AccessKey::Browser> browser =
      cookie != nullptr ? parts.key.Check(cookie, now) : std::nullopt;
  if (!browser) {
    return std::nullopt;
  }
  if (const std::optional<AccessKey::Browser> renewed = AccessKey::Renewed(*browser, now)) {
    GiveCookie(parts, connection, *renewed);
    browser = renewed;
  }
  return Asker{.browser = "browser " + browser->id, .cookie_ends = browser->ends};
}

// The key form's answer: the key kept in the browser (for this server only, never readable by
// a script nor sent by another site's page), or the form again.
MHD_Result AskForKey(MHD_Connection* connection, unsigned status) {
  MHD_Response* response = MHD_create_response_from_buffer(
      std::strlen(kKeyPage), const_cast<char*>(kKeyPage), MHD_RESPMEM_PERSISTENT);
  return Queue(connection, status, "text/html; charset=utf-8", response, kKeyPagePolicy);
}

// The key given: a cookie for a browser of its own.
MHD_Result AnswerKeyForm(const LineServer::Parts& parts, MHD_Connection* connection,
                         const std::string& form) {
  const std::string given = form.starts_with("key=") ? form.substr(4) : std::string();
  if (!parts.key.IsTheKey(given)) {
    return AskForKey(connection, MHD_HTTP_FORBIDDEN);
  }
  GiveCookie(parts, connection, AccessKey::NewBrowser(AccessKey::Now()));
  MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(response, MHD_HTTP_HEADER_LOCATION, "/");
  return Queue(connection, MHD_HTTP_SEE_OTHER, "text/plain; charset=utf-8", response);
}

bool IsKeyForm(const LineServer::Parts& parts, const char* method, const char* url) {
  return std::strcmp(method, MHD_HTTP_METHOD_POST) == 0 && std::strcmp(url, "/key") == 0 &&
         parts.key.needed();
}

// A connection's request is awaited from its start, and again once each request is answered.
void AwaitRequest(LineServer::Parts& parts, MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info == nullptr) {
    return;
  }
  std::lock_guard lock(parts.waiting_mutex);
  const bool proven = parts.proven.contains(connection);
  parts.waiting[connection] = {info->connect_fd, Clock::now(), proven};
  if (proven) {
    return;
  }
  auto oldest = parts.waiting.end();
  std::size_t unproven = 0;
  for (auto each = parts.waiting.begin(); each != parts.waiting.end(); ++each) {
    if (!each->second.proven) {
      ++unproven;
      if (oldest == parts.waiting.end() || each->second.since < oldest->second.since) {
        oldest = each;
      }
    }
  }
  if (unproven > LineServer::kUnprovenConnections) {
    LineServer::Parts::Close(oldest->second.socket);
    parts.waiting.erase(oldest);
  }
}

void RequestCame(LineServer::Parts& parts, MHD_Connection* connection) {
  std::lock_guard lock(parts.waiting_mutex);
  parts.waiting.erase(connection);
}

void Proven(LineServer::Parts& parts, MHD_Connection* connection, bool proven) {
  std::lock_guard lock(parts.waiting_mutex);
  if (proven) {
    parts.proven.insert(connection);
  } else {
    parts.proven.erase(connection);
  }
}

void ConnectionChanged(void* cls, MHD_Connection* connection, void** peer,
                       MHD_ConnectionNotificationCode code) {
  auto& parts = *static_cast<LineServer::Parts*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    *peer = new Peer;
    AwaitRequest(parts, connection);
  } else {
    RequestCame(parts, connection);  // closed: its socket is no longer ours to close
    Proven(parts, connection, false);
    delete static_cast<Peer*>(*peer);
    *peer = nullptr;
  }
}

MHD_Result Handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char* upload, std::size_t* upload_size, void** state) {
  auto& parts = *static_cast<LineServer::Parts*>(cls);
  auto& request = *static_cast<Request*>(*state);
  // A request has come whole once its body has, however slowly it trickles in (the key form's
  // is the only body read).
  const bool key_form = request.kind == Request::Kind::kNew && IsKeyForm(parts, method, url);
  const bool form_coming = request.kind == Request::Kind::kKeyForm && *upload_size != 0;
  if (!key_form && !form_coming) {
    RequestCame(parts, connection);
  }
  switch (request.kind) {
    case Request::Kind::kLookup:
      if (*upload_size != 0) {
        *upload_size = 0;  // a body nobody asked for is not kept
        return MHD_YES;
      }
      return Reply(connection, request.lookup->status, request.lookup->type, request.lookup->body);
    case Request::Kind::kKeyForm:
      if (*upload_size != 0) {
        if (request.form.size() + *upload_size > kLongestForm) {
          return MHD_NO;  // no key is that long: the connection is closed
        }
        request.form.append(upload, *upload_size);
        *upload_size = 0;
        return MHD_YES;
      }
      return AnswerKeyForm(parts, connection, request.form);
    case Request::Kind::kNulInAddress:
      return ReplyText(connection, MHD_HTTP_BAD_REQUEST, "a NUL in the address\n");
    case Request::Kind::kNew:
      break;
  }
  if (const char* problem = HostProblem(parts, connection)) {
    return ReplyText(connection, MHD_HTTP_MISDIRECTED_REQUEST, problem);
  }
  if (key_form) {
    request.kind = Request::Kind::kKeyForm;
    return MHD_YES;
  }
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
      std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    return ReplyText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET\n");
  }
  const std::optional<Asker> asker = AskerOf(parts, connection);
  Proven(parts, connection, asker.has_value());
  if (!asker) {
    if (std::strcmp(url, "/") == 0) {
      return AskForKey(connection, MHD_HTTP_UNAUTHORIZED);
    }
    if (std::strcmp(url, "/live.css") != 0) {
      return ReplyText(connection, MHD_HTTP_UNAUTHORIZED,
                       "this page needs the line's access key: open / to give it\n");
    }
  }
  const std::string path = url;
  const auto argument = [&](const char* name) {
    return MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
  };
  if (path == "/") {
    Body page;
    {
      std::lock_guard lock(parts.mutex);
      page = parts.page;
    }
    return page ? Reply(connection, MHD_HTTP_OK, "text/html; charset=utf-8", page)
                : ReplyFile(connection, parts.options.page, "text/html; charset=utf-8");
  }
  if (path == "/live.js") {
    return ReplyFile(connection, parts.options.script, "text/javascript; charset=utf-8");
  }
  if (path == "/live-worker.js") {
    return ReplyFile(connection, parts.options.worker, "text/javascript; charset=utf-8");
  }
  if (path == "/live.css") {
    return ReplyFile(connection, parts.options.style, "text/css; charset=utf-8");
  }
  if (path == "/charts.js") {
    return ReplyFile(connection, parts.options.charts, "text/javascript; charset=utf-8");
  }
  if (path == "/line") {
    Body line;
    std::string away;
    {
      std::lock_guard lock(parts.mutex);
      line = parts.line;
      away = parts.away;
    }
    if (!away.empty()) {
      return Reply(
          connection, MHD_HTTP_SERVICE_UNAVAILABLE, "text/plain; charset=utf-8",
          std::make_shared<const std::string>("the line's database is away: " + away + "\n"));
    }
    return line ? Reply(connection, MHD_HTTP_OK, "application/json", line)
                : ReplyText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "not read yet\n");
  }
  if (path == "/events") {
    return ReplyStream(parts, connection, *asker);
  }
  if (path == "/find") {
    return StartLookup(parts, connection, Lookup::What::kUnitsOf, argument("q"), request);
  }
  if (path == "/transcript") {
    return StartLookup(parts, connection, Lookup::What::kTranscript, argument("id"), request);
  }
  if (path == "/station") {
    return StartLookup(parts, connection, Lookup::What::kStationDay, argument("name"), request);
  }
  return ReplyText(connection, MHD_HTTP_NOT_FOUND, "not here\n");
}

void Completed(void* cls, MHD_Connection* connection, void** state,
               MHD_RequestTerminationCode code) {
  auto& parts = *static_cast<LineServer::Parts*>(cls);
  if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
    AwaitRequest(parts, connection);  // the next request on a connection kept alive
  }
  auto* request = static_cast<Request*>(*state);
  if (request != nullptr && request->lookup) {
    std::lock_guard lock(parts.mutex);
    parts.answer_bytes -= request->lookup->counted;
  }
  delete request;
  *state = nullptr;
}

// Each request's state, made as its address comes and before it is decoded: an address that
// holds a NUL (%00) is refused rather than cut short.
void* RequestBegun(void*, const char* uri, MHD_Connection*) {
  const std::string_view address(uri);
  const bool nul = address.find("%00") != std::string_view::npos;
  auto* request = new Request;
  request->kind = nul ? Request::Kind::kNulInAddress : Request::Kind::kNew;
  return request;
}

}  // namespace

namespace {

// The address as a socket takes it; false when it is not a numeric IPv4 or IPv6 address.
bool SocketAddress(const std::string& address, sockaddr_in& v4, sockaddr_in6& v6) {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA winsock;
    return WSAStartup(MAKEWORD(2, 2), &winsock) == 0;
  }();
  if (!started) {
    return false;
  }
#endif
  return address.find(':') != std::string::npos
             ? inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1
             : inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1;
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size() || colon + 6 < text.size()) {
    return std::nullopt;
  }
  const std::string port = text.substr(colon + 1);
  std::string address = text.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  } else if (address.find(':') != std::string::npos) {
    return std::nullopt;  // an IPv6 address goes in brackets
  }
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(port) > 65535 || !SocketAddress(address, v4, v6)) {
    return std::nullopt;
  }
  return ListenAddress{address, std::stoi(port)};
}

bool IsLoopback(const ListenAddress& listen) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (!SocketAddress(listen.address, v4, v6)) {
    return false;
  }
  return listen.address.find(':') != std::string::npos
             ? std::memcmp(&v6.sin6_addr, &in6addr_loopback, sizeof v6.sin6_addr) == 0
             : (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
}

std::optional<std::string> ReadPrivateFile(const std::string& file, const std::string& what,
                                           std::string& error) {
  QFile opened(QString::fromStdString(file));
  if (!opened.open(QIODevice::ReadOnly)) {
    error = "cannot read the " + what + " file " + file + ": " + opened.errorString().toStdString();
    return std::nullopt;
  }
#ifndef _WIN32
  if ((opened.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) != 0) {
    error = "others may read the " + what + " file " + file + ": chmod 600 " + file;
    return std::nullopt;
  }
#endif
  return opened.read(4096).trimmed().toStdString();
}

std::string ReadAccessKey(const std::string& file, std::string& error) {
  const std::optional<std::string> key = ReadPrivateFile(file, "access key", error);
  if (!key) {
    return {};
  }
  const bool sound =
      key->size() >= 32 && key->size() <= 128 && std::all_of(key->begin(), key->end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
      });
  if (!sound) {
    error = "the access key file " + file +
            " holds no key of 32 to 128 letters, digits, '-' or '_' (openssl rand -hex 16 "
            "makes one)";
    return {};
  }
  return *key;
}

bool IsHostName(const std::string& text) {
  return !text.empty() && text.size() <= 253 && text.front() != '-' && text.front() != '.' &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
         });
}

std::unique_ptr<LineServer> LineServer::Start(const Options& options, std::string& error) {
  auto parts = std::make_unique<Parts>();
  parts->options = options;
  parts->key = AccessKey(options.access_key);
  const bool six = options.address.find(':') != std::string::npos;
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (!SocketAddress(options.address, v4, v6) || options.port < 0 || options.port > 65535) {
    error = "not an address to serve: " + options.address + " port " + std::to_string(options.port);
    return nullptr;
  }
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<std::uint16_t>(options.port));
  v6.sin6_family = AF_INET6;
  v6.sin6_port = v4.sin_port;
  const sockaddr* address =
      six ? reinterpret_cast<const sockaddr*>(&v6) : reinterpret_cast<const sockaddr*>(&v4);
  Parts* shared = parts.get();
  // [::] takes IPv4 clients too, as 0.0.0.0 would.
  const bool any_six = six && std::memcmp(&v6.sin6_addr, &in6addr_any, sizeof v6.sin6_addr) == 0;
  parts->daemon = MHD_start_daemon(
      MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME |
          (any_six ? MHD_USE_DUAL_STACK
           : six   ? MHD_USE_IPv6
                   : 0),
      0, nullptr, nullptr, Handle, shared, MHD_OPTION_SOCK_ADDR, address,
      MHD_OPTION_CONNECTION_LIMIT, kConnections, MHD_OPTION_CONNECTION_TIMEOUT, kSilenceSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestMemory, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      kConnectionsPerAddress, MHD_OPTION_NOTIFY_COMPLETED, Completed, shared,
      MHD_OPTION_NOTIFY_CONNECTION, ConnectionChanged, shared, MHD_OPTION_URI_LOG_CALLBACK,
      RequestBegun, nullptr, MHD_OPTION_END);
  if (parts->daemon == nullptr) {
    error = "cannot serve " + options.address + " port " + std::to_string(options.port) +
            " (taken, or not this machine's)";
    return nullptr;
  }
  std::unique_ptr<LineServer> server(new LineServer(std::move(parts)));
  // The names it answers to: its address, the loopback's when on it, and those it was given.
  std::vector<std::string> names = options.names;
  names.push_back(six ? "[" + options.address + "]" : options.address);
  if (IsLoopback({options.address, options.port})) {
    names.insert(names.end(), {"127.0.0.1", "localhost", "[::1]"});
  }
  const std::string port = std::to_string(server->port());
  for (const std::string& name : names) {
    server->parts_->hosts.push_back(name + ":" + port);
    if (port == "80" ||
        std::find(options.names.begin(), options.names.end(), name) != options.names.end()) {
      server->parts_->hosts.push_back(name);  // as a browser says it on port 80, or a proxy
    }
  }
  server->parts_->watcher = std::thread(&Parts::Watch, shared);
  server->parts_->answerer = std::thread(&Parts::Answer, shared);
  server->parts_->guard = std::thread(&Parts::GiveUpOnSlowRequests, shared);
  return server;
}

LineServer::LineServer(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

LineServer::~LineServer() {
  {
    std::lock_guard lock(parts_->mutex);
    parts_->stopping = true;
  }
  parts_->lookup_added.notify_all();
  if (parts_->watcher.joinable()) {
    parts_->watcher.join();
  }
  if (parts_->answerer.joinable()) {
    parts_->answerer.join();
  }
  if (parts_->guard.joinable()) {
    parts_->guard.join();
  }
  {
    // No connection may stay suspended when the daemon stops.
    std::lock_guard lock(parts_->mutex);
    parts_->closing = true;
    parts_->ResumeStreams();
  }
  MHD_stop_daemon(parts_->daemon);
}

int LineServer::port() const {
  const MHD_DaemonInfo* info = MHD_get_daemon_info(parts_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  return info != nullptr ? info->port : parts_->options.port;
}

}  // namespace live
