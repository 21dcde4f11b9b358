// SPDX-License-Identifier: MIT
#include "shell/instance.h"

#include <fcntl.h>
#include <sys/file.h>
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
#include "core/support/text.h"
#include "shell/add_link.h"

namespace torvane::shell {
namespace {

namespace fs = std::filesystem;

// One link at its limit and its line feed. A longer message is refused whole: a link cut
// short could lose its checksum and still name an address.
constexpr std::size_t message_limit = link_limit + 1;
// Beside the socket; whoever holds it listens, or is about to.
constexpr char lock_name[] = "window.lock";
// How often a later start looks again for the window that holds the lock.
constexpr auto retry_interval = std::chrono::milliseconds(20);

std::optional<sockaddr_un> address_of(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = socket.native();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Only a socket of this user's: connect() would follow a link planted at its name.
bool is_own_socket(const fs::path& socket) {
  struct stat info {};
  return ::lstat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
         info.st_uid == ::geteuid();
}

UniqueFd connect_to(const fs::path& socket) {
  const auto address = address_of(socket);
  if (!address || !is_own_socket(socket)) return UniqueFd();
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

// The message, or nullopt when it passes the limit.
std::optional<std::string> read_message(int fd) {
  std::string message;
  char buffer[4096];
  while (message.size() <= message_limit) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    message.append(buffer, static_cast<std::size_t>(got));
  }
  if (message.size() > message_limit) return std::nullopt;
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

// Opens the socket's folder, made only this user's: a link or a file in its place is removed
// and a folder made instead, so that neither the mode change nor the socket reaches outside.
// Only the user reaches into it, as into every folder Torvane makes.
constexpr mode_t private_mode = 0700;

std::expected<UniqueFd, Error> open_private_folder(const fs::path& folder) {
  if (const std::error_code ec = create_private_folders(folder.parent_path())) {
    return std::unexpected(os_error_text(ec));
  }
  for (bool replaced = false;; replaced = true) {
    if (::mkdir(folder.c_str(), private_mode) != 0 && errno != EEXIST) {
      return std::unexpected(os_error_text(errno));
    }
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      const int error = errno;
      if (replaced || (error != ELOOP && error != ENOTDIR) || ::unlink(folder.c_str()) != 0) {
        return std::unexpected(os_error_text(error));
      }
      continue;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (info.st_uid != ::geteuid()) {
      return std::unexpected("The folder " + quoted(folder) + " belongs to another user");
    }
    // The folder, not the socket, keeps other users out: a socket's own mode is not honoured
    // everywhere.
    if (::fchmod(fd.get(), private_mode) != 0) return std::unexpected(os_error_text(errno));
    return fd;
  }
}

// Removes whatever stands at `name` in `folder` without following it; an empty folder too.
void remove_entry(int folder, const char* name) {
  if (::unlinkat(folder, name, 0) != 0 && errno == EISDIR) ::unlinkat(folder, name, AT_REMOVEDIR);
}

// The lock file, a regular file of this user's; anything else at its name is replaced.
std::expected<UniqueFd, int> open_own_file(int folder, const char* name) {
  constexpr int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (bool replaced = false;; replaced = true) {
    UniqueFd fd(::openat(folder, name, flags, 0600));
    struct stat info {};
    if (fd.valid() && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == ::geteuid()) {
      return fd;
    }
    const int error = fd.valid() ? EINVAL : errno;
    if (replaced) return std::unexpected(error);
    remove_entry(folder, name);
  }
}

// Under the lock nobody else binds: what stands at the socket's name is left by a window that
// is gone, or planted, and goes.
std::expected<UniqueFd, Error> listen_at(int folder, const fs::path& socket,
                                         const sockaddr_un& address) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  remove_entry(folder, socket.filename().c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd.get(), 8) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  return fd;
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
  // The window refuses a message over the limit whole, so the rest need not travel.
  if (message.size() > message_limit) message.resize(message_limit + 1);
  return write_all(fd.get(), message);
}

std::expected<std::optional<WindowListener>, Error> claim_window(
    const fs::path& socket, std::span<const std::string> links, bool hand_over,
    std::chrono::milliseconds patience) {
  const auto address = address_of(socket);
  if (!address) return std::unexpected("the socket's path is too long");
  const auto folder = open_private_folder(socket.parent_path());
  if (!folder) return std::unexpected(folder.error());
  auto lock = open_own_file(folder->get(), lock_name);
  if (!lock) return std::unexpected(os_error_text(lock.error()));

  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(lock->get(), LOCK_EX | LOCK_NB) == 0) {
      auto listener = listen_at(folder->get(), socket, *address);
      if (!listener) return std::unexpected(listener.error());
      return WindowListener{std::move(*listener), std::move(*lock)};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(os_error_text(errno));
    if (!hand_over) return std::unexpected("another window listens at " + quoted(socket));
    if (hand_to_running_window(socket, links)) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("the window that holds " + quoted(socket) + " does not answer");
    }
    std::this_thread::sleep_for(retry_interval);
  }
}

void serve_later_starts(UniqueFd listener, std::function<void(std::string)> on_line,
                        std::function<void()> on_too_long) {
  std::thread([listener = std::move(listener), on_line = std::move(on_line),
               on_too_long = std::move(on_too_long)] {
    for (;;) {
      const UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // A peer that connects and then says nothing must not hold the next start up for ever.
      const timeval patience{2, 0};
      ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
      if (const auto message = read_message(peer.get())) {
        hand_over_lines(*message, on_line);
      } else {
        on_too_long();
      }
    }
  }).detach();
}

}  // namespace torvane::shell
