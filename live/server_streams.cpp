// The live page's event streams (/events): each sends the latest event it has not had and a
// comment at each keep-alive, waiting suspended between them, and ends a day before its
// browser's cookie does; and the bounds on them, of a browser, of an address and of all, beyond
// which the oldest stream of whoever holds the most is closed.
#include "live/server_parts.h"

#include <cstring>
#include <map>
#include <string_view>

namespace live {

namespace {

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

}  // namespace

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

}  // namespace live
