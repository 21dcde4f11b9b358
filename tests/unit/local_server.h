// SPDX-License-Identifier: MIT
// An in-process HTTP server on 127.0.0.1 with a port of the system's choice, for tests
// of code that talks HTTP. Register routes on `routes()`, then `start()` (a server that
// never starts keeps its port open without answering).
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace torvane::test {

class LocalServer {
 public:
  LocalServer() : port_(server_.bind_to_any_port("127.0.0.1")) {}
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;
  ~LocalServer() {
    closing_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server& routes() { return server_; }
  void start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing to a server that is not yet running, so the destructor could
    // otherwise wait for a listener that never ends.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Keeps a handler waiting until the server closes: an answer that never comes. A test
  // that stalls many answers bounds each with `at_most`, so that stalled handlers do not
  // take every thread of the server's pool.
  void hold(std::chrono::milliseconds at_most = std::chrono::hours(1)) const {
    const auto until = std::chrono::steady_clock::now() + at_most;
    while (!closing_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  httplib::Server server_;
  int port_;
  std::atomic<bool> closing_ = false;
  std::thread thread_;
};

// Binds `socket_fd` to a port of 127.0.0.1 that the system picks, and gives the port.
inline int bind_loopback(int socket_fd) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A port on 127.0.0.1 where nothing listens, so connecting is refused at once.
inline int unused_port() {
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int port = bind_loopback(socket_fd);
  ::close(socket_fd);
  return port;
}

}  // namespace torvane::test
