// SPDX-License-Identifier: MIT
// One change to a game folder at a time, across threads, processes and settings folders:
// the lock is the game folder itself (`flock` on a descriptor of the folder), so no lock
// file is ever left anywhere, and a folder that cannot be locked stops the command rather
// than letting it go on unlocked.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/support/errors.h"
#include "core/support/stop.h"
#include "core/support/unique_fd.h"

namespace torvane::installer {

// Holds the lock until destroyed; the kernel drops it as well when the process dies.
class FolderLock {
 public:
  explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
  FolderLock(FolderLock&&) noexcept = default;
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;

 private:
  UniqueFd fd_;
};

// Locks the existing folder `install_directory`, waiting up to `patience` while another
// holder has it (zero: tries once); then the error is `busy_text`. A folder that cannot be
// opened or locked gives "Could not lock the game folder: {error}"; a wait that `stop`
// ends gives cancelled_step_error().
std::expected<FolderLock, Error> lock_game_folder(
    const std::filesystem::path& install_directory, std::string_view busy_text,
    std::chrono::milliseconds patience = std::chrono::milliseconds(0), const StopToken& stop = {});

}  // namespace torvane::installer
