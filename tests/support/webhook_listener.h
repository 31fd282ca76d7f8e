#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A webhook on the loopback that keeps the bodies of the posts it takes. How it answers can be
// changed as it runs: it takes them (200), refuses them (500), or reads them and never answers.
// Made with a port, it listens there (a webhook that was down and comes up).
class WebhookListener {
 public:
  enum class Answers { kTakes, kRefuses, kNever };

  explicit WebhookListener(Answers answers = Answers::kTakes, int port = 0) : answers_(answers) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1;
    setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t size = sizeof address;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(socket_, 16) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~WebhookListener() {
    stopping_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    for (const int held : held_) {
      close(held);
    }
    close(socket_);
  }

  // A port where nothing listens now (and, most likely, for a while).
  static int FreePort() {
    WebhookListener probe(Answers::kTakes);
    return probe.port();
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/hooks/line2") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Answer(Answers answers) { answers_ = answers; }
  std::vector<std::string> taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
  }
  // When each post was taken, in milliseconds since the epoch by the wall clock.
  std::vector<double> taken_at() const {
    std::lock_guard lock(mutex_);
    return taken_at_;
  }
  int requests() const { return requests_; }
  // The bodies of every post, taken or not.
  std::vector<std::string> heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  void Serve() {
    while (!stopping_) {
      pollfd incoming{socket_, POLLIN, 0};
      if (poll(&incoming, 1, 100) <= 0) {
        continue;
      }
      const int connection = accept(socket_, nullptr, nullptr);
      if (connection >= 0) {
        Take(connection);
      }
    }
  }

  // Reads one request whole (its headers, then Content-Length bytes) and answers as told.
  void Take(int connection) {
    std::string request;
    std::size_t body_at = std::string::npos;
    std::size_t length = 0;
    while (!stopping_) {
      pollfd readable{connection, POLLIN, 0};
      char buffer[4096];
      if (poll(&readable, 1, 5000) <= 0) {
        break;
      }
      const ssize_t count = read(connection, buffer, sizeof buffer);
      if (count <= 0) {
        break;
      }
      request.append(buffer, static_cast<std::size_t>(count));
      if (body_at == std::string::npos &&
          (body_at = request.find("\r\n\r\n")) != std::string::npos) {
        body_at += 4;
        const std::size_t field = request.find("Content-Length: ");
        length = field == std::string::npos ? 0 : std::stoul(request.substr(field + 16));
      }
      if (body_at != std::string::npos && request.size() >= body_at + length) {
        break;
      }
    }
    ++requests_;
    if (body_at != std::string::npos) {
      std::lock_guard lock(mutex_);
      heard_.push_back(request.substr(body_at, length));
    }
    const Answers answers = answers_;
    if (answers == Answers::kNever) {
      held_.push_back(connection);
      return;
    }
    if (answers == Answers::kTakes && body_at != std::string::npos) {
      std::lock_guard lock(mutex_);
      taken_.push_back(request.substr(body_at, length));
      taken_at_.push_back(std::chrono::duration<double, std::milli>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
    }
    const std::string answer =
        answers == Answers::kTakes
            ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
            : "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
    send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(connection);
  }

  int socket_ = -1;
  int port_ = 0;
  std::atomic<Answers> answers_;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> requests_ = 0;
  std::vector<int> held_;  // connections never answered, until the end
  mutable std::mutex mutex_;
  std::vector<std::string> taken_;
  std::vector<double> taken_at_;
  std::vector<std::string> heard_;
  std::thread thread_;
};
