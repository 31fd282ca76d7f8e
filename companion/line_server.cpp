#include "companion/line_server.h"

#include <microhttpd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include "companion/line_view.h"
#include "line/line_schema.h"
#include "line/line_store.h"
#include "record/trouble.h"

namespace companion {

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

line::LineOptions ReaderOptions(const std::atomic<bool>* cancel) {
  return {.read_only = true,
          .connect_limit = std::chrono::seconds(10),
          .statement_limit = std::chrono::seconds(10),
          .silence_limit = std::chrono::seconds(20),
          .cancel = cancel};
}

// A look-up that the database thread answers while its connection waits, suspended.
struct Lookup {
  bool transcript = false;  // else: units by MAC or SN
  std::string argument;
  MHD_Connection* connection = nullptr;
  // The answer, once there is one.
  unsigned status = MHD_HTTP_SERVICE_UNAVAILABLE;
  const char* type = "text/plain; charset=utf-8";
  Body body = {};
  std::size_t counted = 0;  // bytes of the answer counted against kAnswerBytes
};

// An event stream: what it is sending, and which event and keep-alive it has sent.
struct Stream {
  LineServer::Parts* parts = nullptr;
  MHD_Connection* connection = nullptr;
  Body piece = {};
  std::size_t offset = 0;
  std::uint64_t version = 0;
  std::uint64_t tick = 0;
};

}  // namespace

struct LineServer::Parts {
  Options options;
  bool loopback = true;
  std::vector<std::string> hosts;  // the Host headers taken, when serving the loopback
  MHD_Daemon* daemon = nullptr;
  std::atomic<bool> stopping = false;

  std::mutex mutex;  // guards what follows
  Body line;         // the line's data, for /line
  Body event;        // the latest event, for the streams
  std::uint64_t version = 0;
  std::uint64_t tick = 0;
  bool closing = false;
  std::vector<MHD_Connection*> suspended;  // streams waiting for the next event
  std::deque<Lookup*> lookups;
  std::condition_variable lookup_added;
  std::size_t answer_bytes = 0;

  std::thread watcher;
  std::thread answerer;

  // Called with the mutex held.
  void ResumeStreams() {
    for (MHD_Connection* connection : suspended) {
      MHD_resume_connection(connection);
    }
    suspended.clear();
  }

  // A new event for the streams, unless it is the latest again; the line's data as /line.
  void Publish(const char* kind, const std::string& json) {
    auto next = std::make_shared<const std::string>(std::string("event: ") + kind +
                                                    "\ndata: " + json + "\n\n");
    std::lock_guard lock(mutex);
    if (std::strcmp(kind, "line") == 0) {
      line = std::make_shared<const std::string>(json);
    }
    if (event && *event == *next) {
      return;
    }
    event = std::move(next);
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
    while (!stopping && Clock::now() < until) {
      std::this_thread::sleep_for(
          std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(50)));
    }
  }

  void Watch();
  void Answer();
  void AnswerOne(std::unique_ptr<line::LineStore>& store, Lookup& lookup);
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

void PublishAway(LineServer::Parts& parts, const std::string& error) {
  parts.Publish(
      "away",
      QJsonDocument(QJsonObject{{"reason", QString::fromStdString(record::FirstLine(error))}})
          .toJson(QJsonDocument::Compact)
          .toStdString());
}

}  // namespace

// Follows the stations' changes: reads the line once per burst of them (and every few seconds
// anyway), and publishes it when it changed.
void LineServer::Parts::Watch() {
  std::unique_ptr<line::LineStore> store;
  LineReader reader;
  // Units may have arrived since the last read: the day's figures are read again only then.
  bool units_arrived = true;
  Clock::time_point last_tick = Clock::now();
  while (!stopping) {
    std::string error;
    if (!store) {
      units_arrived = true;
      store = line::LineStore::Connect(options.conninfo, ReaderOptions(&stopping), error);
      if (!store || !OfThisVersion(*store, error) ||
          !store->Listen(line::kStationsChannel, error) ||
          !store->Listen(line::kUnitsChannel, error)) {
        store.reset();
        PublishAway(*this, error);
        SleepUntil(Clock::now() + std::chrono::seconds(2));
        continue;
      }
    }
    const Clock::time_point read_at = Clock::now();
    const std::optional<std::string> now = reader.Read(*store, units_arrived, error);
    if (!now) {
      store.reset();
      PublishAway(*this, error);
      continue;
    }
    Publish("line", *now);
    std::set<std::string> told_on;
    while (!stopping) {
      const Clock::time_point next = std::min(last_tick + kKeepAlive, read_at + kReread);
      const bool told = store->Notified(
          std::chrono::duration_cast<std::chrono::milliseconds>(
              std::max<Clock::duration>(next - Clock::now(), Clock::duration::zero())),
          told_on, error);
      if (!error.empty()) {
        store.reset();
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
    SleepUntil(read_at + kBetweenReads);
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

void LineServer::Parts::AnswerOne(std::unique_ptr<line::LineStore>& store, Lookup& lookup) {
  std::string error;
  if (!store && !stopping) {
    store = line::LineStore::Connect(options.conninfo, ReaderOptions(&stopping), error);
  }
  std::optional<std::string> answer;
  if (store) {
    answer = lookup.transcript ? TranscriptOf(*store, lookup.argument, error)
                               : FoundUnits(*store, lookup.argument, error);
    if (!answer && !error.empty()) {
      store.reset();  // made anew for the next look-up
    }
  }
  if (answer) {
    lookup.status = MHD_HTTP_OK;
    // Console bytes as the device sent them, in the stations' code page; never a page.
    lookup.type = lookup.transcript ? "text/plain; charset=GB18030" : "application/json";
    lookup.body = std::make_shared<const std::string>(std::move(*answer));
  } else {
    lookup.status = error.empty() && store ? MHD_HTTP_NOT_FOUND : MHD_HTTP_SERVICE_UNAVAILABLE;
    lookup.body = std::make_shared<const std::string>(
        error.empty() && store ? "no such unit\n" : "the line's database did not answer\n");
  }
}

namespace {

MHD_Result Queue(MHD_Connection* connection, unsigned status, const char* type,
                 MHD_Response* response) {
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_SECURITY_POLICY, kSecurityPolicy);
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
    if (parts.closing) {
      return MHD_CONTENT_READER_END_OF_STREAM;
    }
    if (parts.event && stream.version != parts.version) {
      stream.piece = parts.event;
      stream.version = parts.version;
    } else if (stream.tick != parts.tick) {
      stream.piece = keep_alive;
    } else {
      parts.suspended.push_back(stream.connection);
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

MHD_Result ReplyStream(LineServer::Parts& parts, MHD_Connection* connection) {
  auto* stream = new Stream{.parts = &parts, .connection = connection};
  {
    std::lock_guard lock(parts.mutex);
    stream->tick = parts.tick;
  }
  MHD_Response* response =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, StreamRead, stream,
                                        [](void* cls) { delete static_cast<Stream*>(cls); });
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

MHD_Result StartLookup(LineServer::Parts& parts, MHD_Connection* connection, bool transcript,
                       const char* argument, void** state) {
  if (!IsLookupArgument(argument)) {
    return ReplyText(connection, MHD_HTTP_BAD_REQUEST,
                     transcript ? "id: a unit's id\n" : "q: a MAC or an SN\n");
  }
  std::lock_guard lock(parts.mutex);
  if (parts.stopping || parts.lookups.size() >= kLookupsWaiting) {
    return ReplyText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "busy, try again\n");
  }
  auto* lookup =
      new Lookup{.transcript = transcript, .argument = argument, .connection = connection};
  *state = lookup;
  MHD_suspend_connection(connection);
  parts.lookups.push_back(lookup);
  parts.lookup_added.notify_one();
  return MHD_YES;
}

// Whether the request names this server: a page served on the loopback answers only to its own
// names, so that another site's page cannot reach it through a name of its own (DNS rebinding).
bool NamesThisServer(const LineServer::Parts& parts, MHD_Connection* connection) {
  if (!parts.loopback) {
    return true;
  }
  const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
  return host != nullptr &&
         std::find(parts.hosts.begin(), parts.hosts.end(), host) != parts.hosts.end();
}

MHD_Result Handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char*, std::size_t* upload_size, void** state) {
  auto& parts = *static_cast<LineServer::Parts*>(cls);
  if (*state != nullptr) {
    if (*upload_size != 0) {
      *upload_size = 0;  // a body nobody asked for is not kept
      return MHD_YES;
    }
    const Lookup& lookup = *static_cast<Lookup*>(*state);
    return Reply(connection, lookup.status, lookup.type, lookup.body);
  }
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
      std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    return ReplyText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET\n");
  }
  if (!NamesThisServer(parts, connection)) {
    return ReplyText(connection, MHD_HTTP_MISDIRECTED_REQUEST, "not this server's name\n");
  }
  const std::string path = url;
  const auto argument = [&](const char* name) {
    return MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
  };
  if (path == "/") {
    return ReplyFile(connection, parts.options.page, "text/html; charset=utf-8");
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
  if (path == "/line") {
    Body line;
    {
      std::lock_guard lock(parts.mutex);
      line = parts.line;
    }
    return line ? Reply(connection, MHD_HTTP_OK, "application/json", line)
                : ReplyText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "not read yet\n");
  }
  if (path == "/events") {
    return ReplyStream(parts, connection);
  }
  if (path == "/find" || path == "/transcript") {
    const bool transcript = path == "/transcript";
    return StartLookup(parts, connection, transcript, argument(transcript ? "id" : "q"), state);
  }
  return ReplyText(connection, MHD_HTTP_NOT_FOUND, "not here\n");
}

void Completed(void* cls, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
  if (*state == nullptr) {
    return;
  }
  auto& parts = *static_cast<LineServer::Parts*>(cls);
  auto* lookup = static_cast<Lookup*>(*state);
  {
    std::lock_guard lock(parts.mutex);
    parts.answer_bytes -= lookup->counted;
  }
  delete lookup;
  *state = nullptr;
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

std::unique_ptr<LineServer> LineServer::Start(const Options& options, std::string& error) {
  auto parts = std::make_unique<Parts>();
  parts->options = options;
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
  parts->loopback = six ? std::memcmp(&v6.sin6_addr, &in6addr_loopback, sizeof v6.sin6_addr) == 0
                        : (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  const sockaddr* address =
      six ? reinterpret_cast<const sockaddr*>(&v6) : reinterpret_cast<const sockaddr*>(&v4);
  Parts* shared = parts.get();
  parts->daemon = MHD_start_daemon(
      MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | (six ? MHD_USE_IPv6 : 0), 0,
      nullptr, nullptr, Handle, shared, MHD_OPTION_SOCK_ADDR, address, MHD_OPTION_CONNECTION_LIMIT,
      kConnections, MHD_OPTION_CONNECTION_TIMEOUT, kSilenceSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestMemory, MHD_OPTION_NOTIFY_COMPLETED, Completed,
      shared, MHD_OPTION_END);
  if (parts->daemon == nullptr) {
    error = "cannot serve " + options.address + " port " + std::to_string(options.port) +
            " (taken, or not this machine's)";
    return nullptr;
  }
  std::unique_ptr<LineServer> server(new LineServer(std::move(parts)));
  const std::string port = std::to_string(server->port());
  for (const char* name : {"127.0.0.1:", "localhost:", "[::1]:"}) {
    server->parts_->hosts.push_back(name + port);
  }
  server->parts_->watcher = std::thread(&Parts::Watch, shared);
  server->parts_->answerer = std::thread(&Parts::Answer, shared);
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

}  // namespace companion
