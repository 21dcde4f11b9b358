// SPDX-License-Identifier: MIT
#include "shell/openers.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/support/errors.h"
#include "core/support/http.h"
#include "core/support/text.h"
#include "core/support/unique_fd.h"

extern char** environ;

namespace torvane::shell {
namespace {

// Enough of the opener's complaint for its last line; the rest only goes to our stderr.
constexpr std::size_t kept_complaint = 4096;

struct Verdict {
  bool finished = false;
  int status = 0;
  std::string complaint;  // what the opener wrote on its standard error
};

// Copies what the pipe holds to our standard error and keeps the tail of it. False once
// the pipe is at its end.
bool drain(int fd, std::string& kept) {
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      (void)!::write(STDERR_FILENO, buffer, static_cast<std::size_t>(got));
      kept.append(buffer, static_cast<std::size_t>(got));
      if (kept.size() > kept_complaint) kept.erase(0, kept.size() - kept_complaint);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == EAGAIN;
  }
}

// An opener still running after the verdict time is left to finish on its own: its
// output keeps flowing to our stderr and it is reaped, so it neither dies of a closed pipe
// nor stays a zombie.
void leave_running(pid_t pid, UniqueFd complaints) {
  try {
    std::thread([pid, fd = complaints.release()] {
      UniqueFd owned(fd);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      std::string ignored;
      while (drain(fd, ignored)) ignored.clear();
      ::waitpid(pid, nullptr, 0);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the opener stays a zombie until we exit.
  }
}

// Starts the opener with `item` as its only argument and waits up to the verdict time.
std::expected<Verdict, Error> run_opener(std::string item) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  char* argv[] = {const_cast<char*>(opener_program), item.data(), nullptr};
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, opener_program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  write_end.close();
  if (error != 0) return std::unexpected(os_error_text(error));

  Verdict verdict;
  const auto deadline = std::chrono::steady_clock::now() + opener_verdict_time;
  for (;;) {
    const pid_t done = ::waitpid(pid, &verdict.status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      // Programs the opener started may hold the pipe open: take what is there and go.
      drain(read_end.get(), verdict.complaint);
      verdict.finished = done == pid;
      return verdict;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{read_end.get(), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    drain(read_end.get(), verdict.complaint);
  }
  leave_running(pid, std::move(read_end));
  return verdict;
}

// The opener's last line of complaint without its name, else what its status means.
std::string reason_for(const Verdict& verdict) {
  std::string_view text = verdict.complaint;
  while (!text.empty()) {
    const auto start = text.find_last_of('\n', text.size() - 1);
    std::string_view line =
        trim_unicode_space(start == std::string_view::npos ? text : text.substr(start + 1));
    text = start == std::string_view::npos ? std::string_view() : text.substr(0, start);
    if (line.empty()) continue;
    const std::string_view name = opener_program;
    if (line.starts_with(name) && line.substr(name.size()).starts_with(": ")) {
      line.remove_prefix(name.size() + 2);
    }
    return lossy_utf8(line);
  }
  if (WIFSIGNALED(verdict.status)) {
    return "the opener was stopped by signal " + std::to_string(WTERMSIG(verdict.status));
  }
  // xdg-open's documented exit codes.
  switch (WEXITSTATUS(verdict.status)) {
    case 2:
      return "it does not exist";
    case 3:
      return "no program to open it was found";
    case 4:
      return "the program that should open it failed";
    default:
      return "the desktop's opener failed (exit status " +
             std::to_string(WEXITSTATUS(verdict.status)) + ")";
  }
}

std::expected<void, Error> open_item(std::string_view item, std::string_view start_error) {
  const auto verdict = run_opener(std::string(item));
  if (!verdict) return std::unexpected(verdict.error().prefixed(start_error));
  if (!verdict->finished || (WIFEXITED(verdict->status) && WEXITSTATUS(verdict->status) == 0)) {
    return {};
  }
  return std::unexpected("Could not open " + lossy_utf8(item) + ": " + reason_for(*verdict));
}

// Only a folder named by an absolute path: the opener also takes addresses (file:, smb:,
// javascript:, the web), and a relative name or one beginning with '-' reads differently to it.
bool is_local_folder(std::string_view path) {
  const std::filesystem::path folder(path);
  std::error_code ec;
  return folder.is_absolute() && std::filesystem::is_directory(folder, ec);
}

}  // namespace

std::expected<void, Error> open_directory(std::string_view path) {
  if (!is_local_folder(path)) {
    return std::unexpected("Error opening directory: not a folder: " + std::string(path));
  }
  return open_item(path, "Error opening directory: ");
}

std::expected<void, Error> open_url(std::string_view url) {
  if (!http::web_address(url)) {
    return std::unexpected("Error opening URL: only web addresses (http or https) can be opened");
  }
  return open_item(url, "Error opening URL: ");
}

}  // namespace torvane::shell
