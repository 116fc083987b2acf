/*
 * One thread polls the listening socket and starts a thread for each accepted connection, which
 * reads one request, keeps a copy for the test and then passes the exchange to the handler.
 * Handlers of several connections can run at once, so state they share needs its own locking.
 * mutex_ guards the thread list and the recorded requests; stopping_ ends the accept, read and
 * stall loops, which look at it at least about every 20 ms.
 */
#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 with a port the system picks. Each connection runs a
// handler that writes raw bytes, so tests can send exactly the answers, resets and stalls they
// need. The destructor stops listening, wakes stalled handlers and joins every thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tuvo::test {

struct HttpExchange {
  int fd = -1;
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  const std::atomic<bool>* stopping = nullptr;

  // The name must be given in lower case, as the keys are stored. A missing header and an empty
  // one both give an empty string.
  [[nodiscard]] std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool send(std::string_view bytes) const {
    while (!bytes.empty()) {
      // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that
      // has left into a false return instead of a SIGPIPE that would end the test program.
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // A complete answer with Content-Length.
  bool respond(int status, std::string_view reason, std::string_view body_text,
               const std::vector<std::string>& extra_headers = {}) const {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    // Extra headers come without a line ending; it is added here.
    for (const auto& h : extra_headers) head += h + "\r\n";
    head += "Content-Length: " + std::to_string(body_text.size()) + "\r\nConnection: close\r\n\r\n";
    return send(head) && send(body_text);
  }
  // One piece of a chunked body, its size in hex: 26 bytes go out after "1a". Empty bytes give "0"
  // and a blank line, which ends the body. The handler must have sent the status line and a
  // Transfer-Encoding header itself.
  bool chunk(std::string_view bytes) const {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return send(size) && send(bytes) && send("\r\n");
  }
  // Holds the connection open without sending until the peer leaves or the server stops.
  void stall(std::chrono::milliseconds at_most = std::chrono::seconds(30)) const {
    auto end = std::chrono::steady_clock::now() + at_most;
    while (std::chrono::steady_clock::now() < end && !stopping->load()) {
      pollfd p{fd, POLLIN, 0};
      // The short timeout lets the loop notice stopping_ and the time limit.
      if (::poll(&p, 1, 20) > 0) {
        char b[256];
        // Bytes that still arrive are thrown away; zero means the peer closed.
        if (::recv(fd, b, sizeof b, MSG_DONTWAIT) <= 0) return;
      }
    }
  }
  // Closes at once with a reset instead of an orderly end.
  void reset() {
    // Lingering switched on with a zero timeout makes close drop unsent data and send a reset.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
    // Tells serve() that the socket is gone, so it does not close a number that may already belong
    // to another connection.
    fd = -1;
  }
};

class LoopbackServer {
 public:
  using Handler = std::function<void(HttpExchange&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the zeroed address, so bind picks a free one and getsockname reads it
    // back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the socket, the port and all members that the thread uses are ready.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    // The order matters: once the flag is set and the acceptor joined, no new worker can be added,
    // so the list taken below is complete.
    stopping_ = true;
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      // Joined outside the lock, because a worker may still need mutex_ to record its request.
      workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
  }

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::string url(std::string_view path) const { return base_url() + std::string(path); }
  [[nodiscard]] std::vector<HttpExchange> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    HttpExchange exchange;
    exchange.fd = fd;
    exchange.stopping = &stopping_;
    if (read_request(exchange)) {
      {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a test sees the request even while its answer
        // stalls. The copy also holds the descriptor number, which is closed later, so use only
        // its text fields.
        seen_.push_back(exchange);
      }
      handler_(exchange);
    }
    if (exchange.fd < 0) return;
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  bool read_request(HttpExchange& exchange) {
    std::string data;
    char buffer[4096];
    // One deadline for the whole request, not for each read.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto receive = [&]() {
      while (std::chrono::steady_clock::now() < deadline && !stopping_) {
        pollfd p{exchange.fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::recv(exchange.fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, static_cast<size_t>(n));
        return true;
      }
      return false;
    };
    size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!receive()) return false;
    }
    std::string head = data.substr(0, end);
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    auto first = request_line.find(' ');
    auto second = request_line.find(' ', first + 1);
    exchange.method = request_line.substr(0, first);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4.
    exchange.path = request_line.substr(first + 1, second - first - 1);
    size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      size_t next = head.find("\r\n", at);
      // The last header has no line ending, since the head was cut before the blank line.
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(at, next - at);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        // A repeated header keeps its last value.
        exchange.headers[name] = line.substr(v);
      }
      at = next + 2;
    }
    // Without Content-Length the body is taken as empty; a chunked request body is not decoded.
    size_t length = 0;
    if (auto it = exchange.headers.find("content-length"); it != exchange.headers.end())
      length = std::stoul(it->second);
    std::string body = data.substr(end + 4);
    while (body.size() < length) {
      size_t before = data.size();
      if (!receive()) return false;
      // receive() appends to data, so only the part after the old size is new.
      body += data.substr(before);
    }
    exchange.body = body.substr(0, length);
    return true;
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<HttpExchange> seen_;
};

// A port on which nothing listens (bound, then released).
inline int unused_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 again lets the system choose. Nothing holds the number after the close, so use it soon.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace tuvo::test
