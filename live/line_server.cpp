// The live page's HTTP server over libmicrohttpd: its start and stop, the table of its routes
// (each with the methods it takes, what it needs of whoever asks and the function that answers
// it) that every request is answered by, its answers' headers, the bookkeeping that keeps idle,
// slow and hostile connections within bounds, and the addresses it serves. What its files share
// is in server_parts.h; whom it answers, its event streams, its watch on the line's database and
// its look-ups are each in a file of their own (server_key, server_streams, server_watch,
// server_lookups).
#include "live/line_server.h"

#include <microhttpd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include "live/server_parts.h"

namespace live {

void LineServer::Parts::Close(MHD_socket socket) {
#ifdef _WIN32
  shutdown(socket, SD_BOTH);
#else
  shutdown(socket, SHUT_RDWR);
#endif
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

Peer* PeerOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<Peer*>(info->socket_context) : nullptr;
}

MHD_Result Queue(MHD_Connection* connection, unsigned status, const char* type,
                 MHD_Response* response, const char* policy) {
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

namespace {

MHD_Result ReplyFile(MHD_Connection* connection, const std::string& content, const char* type) {
  MHD_Response* response = MHD_create_response_from_buffer(
      content.size(), const_cast<char*>(content.data()), MHD_RESPMEM_PERSISTENT);
  return Queue(connection, MHD_HTTP_OK, type, response);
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

// The methods a route takes.
enum class Method {
  kGet,  // GET, and HEAD (the same answer, without its body)
  kPost,
};

// What a route needs of whoever asks, beyond a Host header that names this server, which every
// request needs (HostProblem).
enum class Needs {
  kNothing,       // not even a look at the browser's cookie
  kNoKey,         // the browser's cookie looked at (given anew when due, its connection proven
                  // when it holds the key), but none needed
  kKeyOrItsForm,  // with a key, the browser's cookie; without one, the key form is the answer
  kKey,           // with a key, the browser's cookie; without one, only why it is not answered
};

// The answer to a request that has what its route needs: `asker` is who asks, when looked at.
using Handler = MHD_Result (*)(LineServer::Parts& parts, MHD_Connection* connection,
                               const Asker* asker, Request& request);

// A route: the method and path it answers, what it needs of whoever asks, and the function that
// answers once it has that.
struct Route {
  Method method;
  const char* path;
  Needs needs;
  Handler handler;
  // The key form: a route only when there is a key, and the only one whose body is read.
  bool key_form = false;
};

const char* ArgumentOf(MHD_Connection* connection, const char* name) {
  return MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
}

MHD_Result Page(LineServer::Parts& parts, MHD_Connection* connection, const Asker*, Request&) {
  Body page;
  {
    std::lock_guard lock(parts.mutex);
    page = parts.page;
  }
  return page ? Reply(connection, MHD_HTTP_OK, "text/html; charset=utf-8", page)
              : ReplyFile(connection, parts.options.page, "text/html; charset=utf-8");
}

MHD_Result Script(LineServer::Parts& parts, MHD_Connection* connection, const Asker*, Request&) {
  return ReplyFile(connection, parts.options.script, "text/javascript; charset=utf-8");
}

MHD_Result Worker(LineServer::Parts& parts, MHD_Connection* connection, const Asker*, Request&) {
  return ReplyFile(connection, parts.options.worker, "text/javascript; charset=utf-8");
}

MHD_Result Style(LineServer::Parts& parts, MHD_Connection* connection, const Asker*, Request&) {
  return ReplyFile(connection, parts.options.style, "text/css; charset=utf-8");
}

MHD_Result Charts(LineServer::Parts& parts, MHD_Connection* connection, const Asker*, Request&) {
  return ReplyFile(connection, parts.options.charts, "text/javascript; charset=utf-8");
}

MHD_Result LineData(LineServer::Parts& parts, MHD_Connection* connection, const Asker*, Request&) {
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

MHD_Result Events(LineServer::Parts& parts, MHD_Connection* connection, const Asker* asker,
                  Request&) {
  return ReplyStream(parts, connection, *asker);
}

MHD_Result LookUpUnits(LineServer::Parts& parts, MHD_Connection* connection, const Asker*,
                       Request& request) {
  return StartLookup(parts, connection, Lookup::What::kUnitsOf, ArgumentOf(connection, "q"),
                     request);
}

MHD_Result LookUpTranscript(LineServer::Parts& parts, MHD_Connection* connection, const Asker*,
                            Request& request) {
  return StartLookup(parts, connection, Lookup::What::kTranscript, ArgumentOf(connection, "id"),
                     request);
}

MHD_Result LookUpStationDay(LineServer::Parts& parts, MHD_Connection* connection, const Asker*,
                            Request& request) {
  return StartLookup(parts, connection, Lookup::What::kStationDay, ArgumentOf(connection, "name"),
                     request);
}

// The key form's body is read as it comes (TakeKeyForm), and answered once it has come whole.
MHD_Result AwaitKeyForm(LineServer::Parts&, MHD_Connection*, const Asker*, Request& request) {
  request.kind = Request::Kind::kKeyForm;
  return MHD_YES;
}

MHD_Result OnlyGet(LineServer::Parts&, MHD_Connection* connection, const Asker*, Request&) {
  return ReplyText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET\n");
}

MHD_Result NotHere(LineServer::Parts&, MHD_Connection* connection, const Asker*, Request&) {
  return ReplyText(connection, MHD_HTTP_NOT_FOUND, "not here\n");
}

// Every route, read by Handle.
constexpr Route kRoutes[] = {
    {Method::kGet, "/", Needs::kKeyOrItsForm, Page},
    {Method::kGet, "/live.js", Needs::kKey, Script},
    {Method::kGet, "/live-worker.js", Needs::kKey, Worker},
    {Method::kGet, "/live.css", Needs::kNoKey, Style},  // the key form's style too
    {Method::kGet, "/charts.js", Needs::kKey, Charts},
    {Method::kGet, "/line", Needs::kKey, LineData},
    {Method::kGet, "/events", Needs::kKey, Events},
    {Method::kGet, "/find", Needs::kKey, LookUpUnits},
    {Method::kGet, "/transcript", Needs::kKey, LookUpTranscript},
    {Method::kGet, "/station", Needs::kKey, LookUpStationDay},
    {Method::kPost, "/key", Needs::kNothing, AwaitKeyForm, true},
};
// A method other than GET or HEAD, whatever the path; and a path of no route.
constexpr Route kOnlyGet = {Method::kPost, nullptr, Needs::kNothing, OnlyGet};
constexpr Route kNotHere = {Method::kGet, nullptr, Needs::kKey, NotHere};

// The route a request takes: the row of its method and path (the key form's only when there is a
// key); else, for a method other than GET or HEAD whatever the path, kOnlyGet; else kNotHere.
const Route& RouteOf(const LineServer::Parts& parts, const char* method, const char* url) {
  const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 ||
                   std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  const bool post = std::strcmp(method, MHD_HTTP_METHOD_POST) == 0;
  for (const Route& route : kRoutes) {
    if ((route.method == Method::kGet ? get : post) && std::strcmp(url, route.path) == 0 &&
        (!route.key_form || parts.key.needed())) {
      return route;
    }
  }
  return get ? kNotHere : kOnlyGet;
}

// Each request: what it holds between libmicrohttpd's calls first (a look-up's answer, the key
// form's body, a NUL in its address), then the Host header, then what its route needs.
MHD_Result Handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char* upload, std::size_t* upload_size, void** state) {
  auto& parts = *static_cast<LineServer::Parts*>(cls);
  auto& request = *static_cast<Request*>(*state);
  const Route& route = RouteOf(parts, method, url);
  // A request has come whole once its body has, however slowly it trickles in (the key form's
  // is the only body read).
  const bool key_form = request.kind == Request::Kind::kNew && route.key_form;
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
      return TakeKeyForm(parts, connection, request, upload, upload_size);
    case Request::Kind::kNulInAddress:
      return ReplyText(connection, MHD_HTTP_BAD_REQUEST, "a NUL in the address\n");
    case Request::Kind::kNew:
      break;
  }
  if (const char* problem = HostProblem(parts, connection)) {
    return ReplyText(connection, MHD_HTTP_MISDIRECTED_REQUEST, problem);
  }
  std::optional<Asker> asker;
  if (route.needs != Needs::kNothing) {
    asker = AskerOf(parts, connection);
    Proven(parts, connection, asker.has_value());
  }
  if (!asker && route.needs == Needs::kKeyOrItsForm) {
    return AskForKey(connection, MHD_HTTP_UNAUTHORIZED);
  }
  if (!asker && route.needs == Needs::kKey) {
    return ReplyText(connection, MHD_HTTP_UNAUTHORIZED,
                     "this page needs the line's access key: open / to give it\n");
  }
  return route.handler(parts, connection, asker ? &*asker : nullptr, request);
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
