#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <cstdint>
#include <string>

// A TCP connection to a server on the loopback, speaking raw bytes, for tests of an HTTP server
// that send it what no HTTP library would; from another address of the loopback (127.0.0.2, say)
// when it plays another client, to another of its addresses when the server listens there.
class Client {
 public:
  explicit Client(int port, const char* from = nullptr, const char* to = "127.0.0.1")
      : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (from != nullptr) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      inet_pton(AF_INET, from, &source.sin_addr);
      bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof source);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, to, &address.sin_addr);
    connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(socket_); }
  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    // A server may have closed it: that is an answer, not a signal that ends the test.
    return send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // What the server sends until it closes or has said nothing for `milliseconds`.
  std::string Answer(int milliseconds = 10000) {
    std::string answer;
    while (true) {
      pollfd readable{socket_, POLLIN, 0};
      char buffer[65536];
      if (poll(&readable, 1, milliseconds) <= 0) {
        return answer;
      }
      const ssize_t count = read(socket_, buffer, sizeof buffer);
      if (count <= 0) {
        return answer;
      }
      answer.append(buffer, static_cast<std::size_t>(count));
    }
  }
  // What the server has sent by now, waiting up to `milliseconds` for the first of it; empty
  // when it sent nothing or closed.
  std::string Some(int milliseconds) {
    pollfd readable{socket_, POLLIN, 0};
    char buffer[65536];
    if (poll(&readable, 1, milliseconds) <= 0) {
      return {};
    }
    const ssize_t count = read(socket_, buffer, sizeof buffer);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : std::string();
  }
  // Whether the server has closed the connection (what it sent meanwhile is dropped).
  bool ClosedByServer(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
      pollfd readable{socket_, POLLIN, 0};
      char buffer[65536];
      if (poll(&readable, 1, 200) > 0 && read(socket_, buffer, sizeof buffer) <= 0) {
        return true;
      }
    }
    return false;
  }
  int socket() const { return socket_; }

 private:
  int socket_;
  bool connected_ = false;
};

// A whole answer to GET `path`, with `more` headers, from `from` when given.
inline std::string Get(int port, const std::string& path, const std::string& more = "",
                       const char* from = nullptr) {
  Client client(port, from);
  client.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
              more + "Connection: close\r\n\r\n");
  return client.Answer();
}

// An answer's status code, or 0 when it is none.
inline int StatusOf(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : 0;
}

