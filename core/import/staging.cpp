// SPDX-License-Identifier: MIT
#include "core/import/staging.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/support/errors.h"
#include "core/support/file_system.h"
#include "core/support/unique_fd.h"

namespace torvane::importer {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view staging_prefix = ".import-";
constexpr std::size_t staging_suffix = 6;  // mkdtemp's XXXXXX

// Accepts only the prefix followed by exactly six ASCII letters or digits, the characters mkdtemp
// puts in place of XXXXXX. reopen and the sweep touch no folder that fails this.
bool is_staging_name(std::string_view name) {
  if (name.size() != staging_prefix.size() + staging_suffix || !name.starts_with(staging_prefix)) {
    return false;
  }
  for (char c : name.substr(staging_prefix.size())) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

std::unexpected<Error> writing_failed(int error) {
  return std::unexpected<Error>("Error writing the collection: " + os_error_text(error));
}

}  // namespace

Staging::Staging(fs::path store, fs::path root)
    : store_(std::move(store)), root_(std::move(root)), folder_(root_ / "collection") {}

// Emptying the moved-from root keeps its destructor from deleting the folder this object now owns.
Staging::Staging(Staging&& other) noexcept
    : store_(std::move(other.store_)),
      root_(std::exchange(other.root_, {})),
      folder_(std::move(other.folder_)) {}

Staging::~Staging() {
  // An empty root means the folder was kept, published or moved from. Otherwise the whole hidden
  // folder, finished or not, is deleted.
  if (root_.empty()) return;
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::expected<Staging, Error> Staging::create(const fs::path& store) {
  std::string pattern = (store / staging_prefix).string() + "XXXXXX";
  // mkdtemp fills in the six X's in place, so pattern then holds the created folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) return writing_failed(errno);
  Staging staging(store, pattern);
  // On failure the staging object goes out of scope, and its destructor removes the folder mkdtemp
  // made.
  if (::mkdir(staging.folder_.c_str(), 0755) != 0) return writing_failed(errno);
  return staging;
}

std::expected<Staging, Error> Staging::reopen(const fs::path& store, std::string_view id) {
  const fs::path root = store / id;
  struct stat root_info {};
  struct stat folder_info {};
  if (!is_staging_name(id) || ::lstat(root.c_str(), &root_info) != 0 ||
      !S_ISDIR(root_info.st_mode) || ::lstat((root / "collection").c_str(), &folder_info) != 0 ||
      !S_ISDIR(folder_info.st_mode)) {
    return std::unexpected(std::string(staged_gone_text));
  }
  return Staging(store, root);
}

std::expected<void, Error> Staging::publish(const std::string& name) {
  // Flushing before the rename means the folder's entries are on disk by the time it appears under
  // its name.
  sync_folder(folder_);
  const fs::path target = store_ / name;
  // A nonzero result is the errno of the failed rename. root_ is kept then, so the destructor
  // still removes the staging folder.
  if (const int error = rename_without_replacing(folder_, target)) {
    if (error == EEXIST) return std::unexpected("A collection named " + name + " already exists");
    return writing_failed(error);
  }
  std::error_code ec;
  // The collection folder has already left root_, so only the empty hidden folder is removed.
  // Clearing root_ keeps the destructor from repeating it.
  fs::remove_all(std::exchange(root_, {}), ec);
  // Flushes the store so that the rename itself is on disk.
  sync_folder(store_);
  return {};
}

void sweep_stale_staging(const fs::path& store, std::chrono::seconds age) {
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  // A store that cannot be listed gives an empty iteration, and the sweep does nothing.
  for (const auto& entry : fs::directory_iterator(store, ec)) {
    struct stat info {};
    if (!is_staging_name(entry.path().filename().string()) ||
        ::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      continue;
    }
    // Age counts from the folder's modification time. With the default hour, a folder last changed
    // 90 minutes ago goes and one changed 30 minutes ago stays.
    if (now.time_since_epoch() - std::chrono::nanoseconds(modified_ns(info)) >= age) {
      std::error_code removing;
      fs::remove_all(entry.path(), removing);
    }
  }
}

}  // namespace torvane::importer
