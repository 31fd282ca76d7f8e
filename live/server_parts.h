// What the files of the live page's server share, for them alone (no other folder includes it):
// the parts that its HTTP thread and its database threads hold in common (LineServer::Parts),
// whose locks and lifetimes read right only together, what a request and an event stream hold
// between libmicrohttpd's calls, and what each file of the server calls of another. The files:
// line_server.cpp, its HTTP side (the table of routes, the connections' bookkeeping, its start
// and stop); server_key.cpp, whom it answers (its names, the access key and the key form);
// server_streams.cpp, the event streams; server_watch.cpp, the watch on the line's database;
// server_lookups.cpp, the look-ups and the thread that answers them.
#pragma once

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "line/line_store.h"
#include "live/access_key.h"
#include "live/line_server.h"
#include "live/service_manager.h"

namespace live {

using Clock = std::chrono::steady_clock;
using Body = std::shared_ptr<const std::string>;

// The page runs its own script and style and talks to this server only.
inline constexpr char kSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

inline line::LineOptions ReaderOptions(const std::atomic<bool>* cancel) {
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

// Who asks: a browser by its cookie or, without a key, by its address.
struct Asker {
  std::string browser;
  std::int64_t cookie_ends = 0;  // when the cookie it holds ends (without a key, none)
};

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
  static void Close(MHD_socket socket);

  // Called with the mutex held.
  void ResumeStreams() {
    for (Stream* stream : suspended) {
      stream->suspended = false;
      MHD_resume_connection(stream->connection);
    }
    suspended.clear();
  }

  // A new event for the streams, unless it is the latest again; the line's data as /line.
  void Publish(const char* kind, const std::string& json);
  void Tick();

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

// The HTTP side's answers (line_server.cpp): every one with the headers that keep it to this
// server, and the cookie its browser is given.
Peer* PeerOf(MHD_Connection* connection);
MHD_Result Queue(MHD_Connection* connection, unsigned status, const char* type,
                 MHD_Response* response, const char* policy = kSecurityPolicy);
MHD_Result Reply(MHD_Connection* connection, unsigned status, const char* type, Body body);
MHD_Result ReplyText(MHD_Connection* connection, unsigned status, const char* text);
std::string AddressOf(MHD_Connection* connection);

// Whom the server answers (server_key.cpp).
const char* HostProblem(const LineServer::Parts& parts, MHD_Connection* connection);
std::optional<Asker> AskerOf(const LineServer::Parts& parts, MHD_Connection* connection);
MHD_Result AskForKey(MHD_Connection* connection, unsigned status);
MHD_Result TakeKeyForm(const LineServer::Parts& parts, MHD_Connection* connection, Request& request,
                       const char* upload, std::size_t* upload_size);

// The event streams (server_streams.cpp).
MHD_Result ReplyStream(LineServer::Parts& parts, MHD_Connection* connection, const Asker& asker);

// The look-ups (server_lookups.cpp).
MHD_Result StartLookup(LineServer::Parts& parts, MHD_Connection* connection, Lookup::What what,
                       const char* argument, Request& request);

}  // namespace live
