// The live page's look-ups (/find, /transcript, /station): each is checked and queued on the HTTP
// thread, its connection suspended, and answered by a thread of their own, one at a time, on a
// connection to the line's database of its own, so that no request waits on another's query;
// the answers held for clients stay within a bound on their bytes.
#include "live/server_parts.h"

#include <QByteArrayView>
#include <cstring>

#include "live/line_view.h"

namespace live {

namespace {

// Look-ups waiting for the database at most, and the bytes of answers held for clients at most.
constexpr std::size_t kLookupsWaiting = 32;
constexpr std::size_t kAnswerBytes = 24 * 1024 * 1024;
constexpr std::size_t kLongestArgument = 64;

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

}  // namespace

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
        std::to_string(lookup.counted) +
        " bytes its record claims or holds; qrmx770_record --line "
        "CONNINFO transcript " +
        lookup.argument + " gives what it can\n");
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

}  // namespace live
