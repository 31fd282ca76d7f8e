// Whom the live page's server answers: a request whose Host header names it, and with the line's
// access key a browser that holds a cookie of the key's, which the key form gives (its page is
// page/key.html, which the library holds); and the key, and the other secrets serve is given, read
// from their files. The cookies themselves are made and checked apart (access_key).
#include "live/server_parts.h"

#include <QFile>
#include <algorithm>
#include <cctype>
#include <string_view>

namespace live {

namespace {

constexpr char kKeyPagePolicy[] =
    "default-src 'none'; style-src 'self'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";
constexpr char kKeyCookie[] = "qrmx770_key";
constexpr std::size_t kLongestForm = 256;

// The page that asks for the line's access key, sent back to this server alone.
const std::string& KeyPage() {
  static const std::string page = [] {
    QFile file(":/live_page/key.html");
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
  }();
  return page;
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

}  // namespace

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
  const std::string& page = KeyPage();
  MHD_Response* response = MHD_create_response_from_buffer(
      page.size(), const_cast<char*>(page.data()), MHD_RESPMEM_PERSISTENT);
  return Queue(connection, status, "text/html; charset=utf-8", response, kKeyPagePolicy);
}

// The key form's body as it comes, then its answer once it has come whole.
MHD_Result TakeKeyForm(const LineServer::Parts& parts, MHD_Connection* connection, Request& request,
                       const char* upload, std::size_t* upload_size) {
  if (*upload_size != 0) {
    if (request.form.size() + *upload_size > kLongestForm) {
      return MHD_NO;  // no key is that long: the connection is closed
    }
    request.form.append(upload, *upload_size);
    *upload_size = 0;
    return MHD_YES;
  }
  return AnswerKeyForm(parts, connection, request.form);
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

}  // namespace live
