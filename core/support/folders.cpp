// SPDX-License-Identifier: MIT
#include "core/support/folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace torvane {
namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::error_code create_folders(const std::filesystem::path& folder, mode_t mode) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? std::error_code() : std::make_error_code(std::errc::file_exists);
  }
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (const std::error_code ec = create_folders(parent, mode)) return ec;
  }
  if (::mkdir(folder.c_str(), mode) == 0) return {};
  const std::error_code refused(errno, std::generic_category());
  // Another process may have made it in the meantime.
  if (refused == std::errc::file_exists && is_folder(folder)) return {};
  return refused;
}

}  // namespace torvane
