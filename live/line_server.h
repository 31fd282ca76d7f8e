#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alerts/alert_dispatcher.h"
#include "alerts/attention.h"

namespace live {

// An address and port to serve, from "ADDR:PORT" ("127.0.0.1:8770", "[::1]:8770"): numeric
// addresses only, so that no name is looked up; nothing when it is not one.
struct ListenAddress {
  std::string address;
  int port = 0;
};
std::optional<ListenAddress> ParseListenAddress(const std::string& text);
// Whether only this machine can reach the address (127.0.0.0/8, ::1).
bool IsLoopback(const ListenAddress& listen);
// The line's access key from the file the owner made: empty, with why in `error`, when the file
// cannot be read, others may read it, or it holds no key of at least 128 random bits (32
// letters, digits, '-' or '_': `openssl rand -hex 16` makes one). The key is never repeated.
std::string ReadAccessKey(const std::string& file, std::string& error);
// What a file that holds a secret says (its first 4 KB, trimmed), when only its owner may read
// it; nothing, with why in `error`, otherwise. `what` names the file in the error.
std::optional<std::string> ReadPrivateFile(const std::string& file, const std::string& what,
                                           std::string& error);
// A name the page is reached by (a host name, no port).
bool IsHostName(const std::string& text);

// The line's live page over HTTP: one page (its script, the worker that shares one event
// stream among a browser's tabs, its style and the charting library beside it), the line's data
// (/line), its changes pushed as server-sent events (/events, whose first event is the line as it
// is) within a moment of a station's change, units found by MAC or SN (/find?q=), a station's units
// of the day
// (/station?name=) and a unit's transcript (/transcript?id=). Nothing else is answered, nothing is
// written, and nothing is fetched from elsewhere. It answers only to its own names (so that no
// other site's page reaches it through a name of its own: DNS rebinding), and with an access key,
// only to a browser that gave the key (/key).
//
// It reads the line's database through a role that may only read: one connection hears the
// stations' changes (LISTEN), one reads the line once per burst of them, and one more answers the
// look-ups, off the HTTP thread, so that no request waits on another's query. The HTTP side is
// libmicrohttpd on one thread with a limit on connections, on each one's memory and on its
// silence: idle, slow and hostile clients cost a bounded share and are given up on.
class LineServer {
 public:
  struct Options {
    std::string address = "127.0.0.1";  // a numeric IPv4 or IPv6 address
    int port = 8770;                    // 0: any free port
    std::string conninfo = {};          // the line's database, as a reader
    std::string page = {};              // the page, its scripts and its style
    std::string script = {};
    std::string worker = {};
    std::string style = {};
    std::string charts = {};  // the charting library the page draws the day's trend with
    // Asked of every browser once (and kept in a cookie of the browser's own, given anew while
    // it is used) when not empty: needed beyond the loopback.
    std::string access_key = {};
    // The names the page is reached by, besides its address (and, on the loopback, localhost).
    std::vector<std::string> names = {};
    alerts::AttentionLimits limits = {};  // what makes a station need the engineer
    // Told, from the server's own thread, when the line's database goes away and comes back.
    std::function<void(const std::string& line)> log = {};
    // Told what each station needs the engineer for at each read of the line, and when the line
    // cannot be read (none: the page lists no alerts).
    alerts::AlertDispatcher* alerts = nullptr;
  };

  // Starts serving; null and why when the address cannot be served.
  static std::unique_ptr<LineServer> Start(const Options& options, std::string& error);
  // Stops serving: every connection is closed.
  ~LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  // The port served, when the one asked for was 0.
  int port() const;

  // The most connections at once, the memory each may hold for its request, and how long one
  // may stay silent (neither sending nor taking what it is sent).
  static constexpr unsigned kConnections = 512;
  static constexpr std::size_t kRequestMemory = 16 * 1024;
  static constexpr unsigned kSilenceSeconds = 15;
  // The most connections from one address at once (a browser holds a few), and how long a
  // request may take to come whole, however it trickles in.
  static constexpr unsigned kConnectionsPerAddress = 64;
  static constexpr unsigned kRequestSeconds = 10;
  // The most connections at once that have not shown the key (or, without a key, have not yet
  // sent a request): beyond it the one waiting longest is closed, so that clients without the
  // key cannot hold the connections that those with it need.
  static constexpr unsigned kUnprovenConnections = 32;
  // The most event streams at once of one browser (its tabs share one: a few more are streams
  // it left behind), of one address (behind a proxy, of every browser) and of all: beyond each,
  // the oldest stream of whoever holds the most is closed, so that streams never take the
  // connections that answer the page, its files and /line. A browser is its cookie's (or,
  // without a key, its address).
  static constexpr unsigned kStreamsPerBrowser = 4;
  static constexpr unsigned kStreamsPerAddress = kConnectionsPerAddress - 16;
  static constexpr unsigned kStreams = kConnections - 128;

  struct Parts;  // what the HTTP thread and the database threads share

 private:
  explicit LineServer(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace live
