// SPDX-License-Identifier: MIT
// One change to a game folder at a time, across processes: install, removal and restore
// hold an exclusive lock for the folder while they run. The lock file lives in the
// settings folder, so the game folder never gets an extra file.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "core/support/unique_fd.h"

namespace torvane::installer {

// Holds the lock until destroyed; the kernel drops it as well when the process dies.
class FolderLock {
 public:
  explicit FolderLock(int fd = -1) : fd_(fd) {}
  FolderLock(FolderLock&&) noexcept = default;
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;

 private:
  UniqueFd fd_;
};

// The settings folder's lock file for `install_directory`, named from a hash of the
// folder's canonical path so that two spellings of one folder share it.
std::expected<std::filesystem::path, std::string> lock_file_for(
    const std::filesystem::path& install_directory);

// Waits up to `patience` for the folder's lock. Where no lock file can be had (no home
// folder, a settings folder that cannot be created) the command goes on unlocked rather
// than failing for a reason that has nothing to do with the game.
std::expected<FolderLock, std::string> lock_game_folder(
    const std::filesystem::path& install_directory,
    std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace torvane::installer
