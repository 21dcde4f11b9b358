// SPDX-License-Identifier: MIT
#include "shell/openers.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/support/errors.h"

extern char** environ;

namespace torvane::shell {
namespace {

// Starts the opener with `item` as its only argument. The child is reaped by a detached
// thread so finished openers leave no zombies behind.
std::expected<void, std::string> start_opener(std::string item) {
  char* argv[] = {const_cast<char*>(opener_program), item.data(), nullptr};
  pid_t pid = 0;
  if (const int error = posix_spawnp(&pid, opener_program, nullptr, nullptr, argv, environ);
      error != 0) {
    return std::unexpected(os_error_text(error));
  }
  try {
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  } catch (const std::system_error&) {
    // The opener has started; without a reaper it only stays a zombie until we exit.
  }
  return {};
}

// Only a folder named by an absolute path: the opener also takes addresses (file:, smb:,
// javascript:, the web), and a relative name or one beginning with '-' reads differently to it.
bool is_local_folder(std::string_view path) {
  const std::filesystem::path folder(path);
  std::error_code ec;
  return folder.is_absolute() && std::filesystem::is_directory(folder, ec);
}

bool is_web_address(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "http" || scheme == "https";
}

}  // namespace

std::expected<void, std::string> open_directory(std::string_view path) {
  if (!is_local_folder(path)) {
    return std::unexpected("Error opening directory: not a folder: " + std::string(path));
  }
  auto started = start_opener(std::string(path));
  if (!started) return prefixed_error("Error opening directory: ", started);
  return {};
}

std::expected<void, std::string> open_url(std::string_view url) {
  if (!is_web_address(url)) {
    return std::unexpected("Error opening URL: only web addresses (http or https) can be opened");
  }
  auto started = start_opener(std::string(url));
  if (!started) return prefixed_error("Error opening URL: ", started);
  return {};
}

}  // namespace torvane::shell
