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

// `as_parent`: the folder is wanted to hold another one, so a file in its place answers
// as mkdir would for the folder inside it, ENOTDIR.
std::error_code create(const std::filesystem::path& folder, bool as_parent) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return std::make_error_code(as_parent ? std::errc::not_a_directory : std::errc::file_exists);
  }
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (const std::error_code ec = create(parent, true)) return ec;
  }
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  const std::error_code refused(errno, std::generic_category());
  // Another process may have made it in the meantime.
  if (refused == std::errc::file_exists && is_folder(folder)) return {};
  return refused;
}

}  // namespace

std::error_code create_private_folders(const std::filesystem::path& folder) {
  return create(folder, false);
}

}  // namespace torvane
