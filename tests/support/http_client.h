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
// that send it what no HTTP library would.
class Client {
 public:
  explicit Client(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(socket_); }
  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return write(socket_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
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

// A whole answer to GET `path`, with `more` headers.
inline std::string Get(int port, const std::string& path, const std::string& more = "") {
  Client client(port);
  client.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
              more + "Connection: close\r\n\r\n");
  return client.Answer();
}

// An answer's status code, or 0 when it is none.
inline int StatusOf(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : 0;
}

