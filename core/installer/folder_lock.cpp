// SPDX-License-Identifier: MIT
#include "core/installer/folder_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <thread>

#include "core/support/errors.h"
#include "core/support/file_system.h"

namespace torvane::installer {
namespace {

constexpr auto poll_interval = std::chrono::milliseconds(50);

std::unexpected<Error> cannot_lock(int error) {
  return std::unexpected<Error>("Could not lock the game folder: " + os_error_text(error));
}

}  // namespace

std::expected<FolderLock, Error> lock_game_folder(const std::filesystem::path& install_directory,
                                                  std::string_view busy_text,
                                                  std::chrono::milliseconds patience,
                                                  const StopToken& stop) {
  // Every open of the folder is its own open file description, so two threads of one
  // process exclude each other as two processes do.
  UniqueFd fd(::open(install_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return cannot_lock(errno);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (const int error = try_lock_exclusive(fd.get())) {
    if (error != EWOULDBLOCK) return cannot_lock(error);
    if (stop.stop_requested()) return std::unexpected(cancelled_step_error());
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::string(busy_text));
    }
    std::this_thread::sleep_for(poll_interval);
  }
  return FolderLock(std::move(fd));
}

}  // namespace torvane::installer
