// SPDX-License-Identifier: MIT
#include "shell/instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/platform/platform.h"
#include "core/support/errors.h"
#include "core/support/folders.h"

namespace torvane::shell {
namespace {

namespace fs = std::filesystem;

// A later start sends a few links; anything longer is not ours.
constexpr std::size_t message_limit = 64 * 1024;

std::optional<sockaddr_un> address_of(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = socket.native();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

UniqueFd connect_to(const fs::path& socket) {
  const auto address = address_of(socket);
  if (!address) return UniqueFd();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return UniqueFd();
  }
  return fd;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string read_message(int fd) {
  std::string message;
  char buffer[4096];
  while (message.size() < message_limit) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    message.append(buffer, static_cast<std::size_t>(got));
  }
  return message;
}

void hand_over_lines(const std::string& message, const std::function<void(std::string)>& on_line) {
  bool any = false;
  std::size_t start = 0;
  while (start < message.size()) {
    const auto end = message.find('\n', start);
    std::string line = message.substr(start, end - start);
    start = end == std::string::npos ? message.size() : end + 1;
    if (line.empty()) continue;
    any = true;
    on_line(std::move(line));
  }
  if (!any) on_line("");
}

}  // namespace

std::optional<fs::path> window_socket_path() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && fs::path(runtime).is_absolute()) {
    return fs::path(runtime) / "torvane" / "window.socket";
  }
  const auto cache = platform::current_places().downloads_cache;
  if (!cache) return std::nullopt;
  return cache->parent_path() / "window.socket";
}

bool hand_to_running_window(const fs::path& socket, std::span<const std::string> links) {
  const UniqueFd fd = connect_to(socket);
  if (!fd.valid()) return false;
  std::string message;
  for (const std::string& link : links) message.append(link).push_back('\n');
  if (message.empty()) message.push_back('\n');
  return write_all(fd.get(), message);
}

std::expected<UniqueFd, std::string> listen_for_later_starts(const fs::path& socket) {
  const auto address = address_of(socket);
  if (!address) return std::unexpected("the socket's path is too long");
  const fs::path folder = socket.parent_path();
  if (const std::error_code ec = create_private_folders(folder))
    return std::unexpected(os_error_text(ec.value()));
  // The folder, not the socket, keeps other users out: a socket's own mode is not honoured
  // everywhere.
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  // Left behind by a window that ended without removing it, and nobody answers on it.
  if (!connect_to(socket).valid()) ::unlink(socket.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(fd.get(), 8) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  return fd;
}

void serve_later_starts(UniqueFd listener, std::function<void(std::string)> on_line) {
  std::thread([listener = std::move(listener), on_line = std::move(on_line)] {
    for (;;) {
      const UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // A peer that connects and then says nothing must not hold the next start up for ever.
      const timeval patience{2, 0};
      ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
      hand_over_lines(read_message(peer.get()), on_line);
    }
  }).detach();
}

}  // namespace torvane::shell
