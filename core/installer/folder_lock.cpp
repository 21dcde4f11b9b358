// SPDX-License-Identifier: MIT
#include "core/installer/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "core/settings/settings.h"
#include "core/support/folders.h"

namespace torvane::installer {
namespace fs = std::filesystem;
namespace {

constexpr auto poll_interval = std::chrono::milliseconds(50);

fs::path canonical_form(const fs::path& install_directory) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(install_directory, ec);
  if (ec) canonical = fs::absolute(install_directory, ec);
  return canonical.empty() ? install_directory : canonical;
}

// 0 once locked, EWOULDBLOCK while another holds it, or why locking is impossible.
int try_lock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

std::expected<fs::path, std::string> lock_file_for(const fs::path& install_directory) {
  const auto config = settings::get_config_dir();
  if (!config) return std::unexpected(config.error());
  const std::string key = canonical_form(install_directory).string();
  char name[40];
  std::snprintf(name, sizeof name, "game-folder-%016llx.lock",
                static_cast<unsigned long long>(XXH3_64bits(key.data(), key.size())));
  return *config / name;
}

std::expected<FolderLock, std::string> lock_game_folder(const fs::path& install_directory,
                                                        std::chrono::milliseconds patience) {
  const auto file = lock_file_for(install_directory);
  if (!file) return FolderLock();
  create_folders(file->parent_path(), private_folder_mode);
  const int fd = ::open(file->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return FolderLock();
  FolderLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (const int error = try_lock(fd)) {
    if (error != EWOULDBLOCK) return FolderLock();
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("Another installation is already in progress");
    }
    std::this_thread::sleep_for(poll_interval);
  }
  return lock;
}

}  // namespace torvane::installer
