// SPDX-License-Identifier: MIT
// Torvane's downloads folder: the partial file of a transfer that may still be resumed, and
// the last few finished bundles with what the server said about them, so that installing
// the same hosted collection again costs one conditional request. Files are named by a
// hash of the hosted address; every name is opened without following links, and the
// records are written to a new name and renamed into place, never through a link.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/errors.h"
#include "core/support/unique_fd.h"

namespace torvane::download {

// What lets a server tell whether our copy is still its file.
struct Validators {
  std::string etag;
  std::string last_modified;
  bool empty() const { return etag.empty() && last_modified.empty(); }
};

struct CachedBundle {
  std::filesystem::path file;
  Validators validators;
  std::uint64_t size = 0;
  std::string sha256;
  // When the download finished: the file's last write, as recorded.
  std::chrono::system_clock::time_point downloaded{};
};

struct CacheLimits {
  std::size_t bundles = 3;
  std::uint64_t bytes = std::uint64_t{8} << 30;
};

inline constexpr std::chrono::hours partial_lifetime{24 * 7};

class Cache {
 public:
  // Creates `folder` (only its last part with mode 700). A link to a folder of the user's
  // own is followed; any other link, or a folder of another user, is refused by name.
  // Every open cache holds the folder with a shared lock until it is destroyed; one that
  // finds no other holder first deletes what only a killed process leaves: the records'
  // temporaries, partial files that can never be resumed, and finished bundles or records
  // without their other half.
  static std::expected<Cache, Error> open(const std::filesystem::path& folder);

  const std::filesystem::path& folder() const { return folder_; }
  static std::string key(std::string_view address);

  std::filesystem::path partial_path(const std::string& key) const;
  std::optional<Validators> partial_validators(const std::string& key) const;
  // Empty validators forget the record, so the partial file counts as not resumable.
  void remember_partial(const std::string& key, const Validators& validators) const;
  void forget_partial(const std::string& key) const;

  // A finished bundle whose file is still there with the recorded size.
  std::optional<CachedBundle> finished(const std::string& key) const;
  std::filesystem::path bundle_path(const std::string& key) const;
  // Records the bundle now at bundle_path(key) as the most recently used, then drops the
  // least recently used others until `limits` hold. False, with nothing recorded and the
  // file left where it is, when the bundle alone exceeds `limits` or cannot be recorded:
  // the caller then uses it once and deletes it.
  bool record_finished(const std::string& key, const CachedBundle& bundle,
                       const CacheLimits& limits) const;
  void forget_finished(const std::string& key) const;
  void mark_used(const std::string& key) const;

  // Deletes partial files older than `age`, and those that can never be resumed, unless a
  // running download holds them.
  void sweep(std::chrono::seconds age = partial_lifetime) const;

 private:
  Cache(std::filesystem::path folder, UniqueFd lock)
      : folder_(std::move(folder)), lock_(std::move(lock)) {}
  void remove_leftovers() const;

  std::filesystem::path folder_;
  UniqueFd lock_;
};

// Bytes the file system holding `folder` can still give to this user.
std::expected<std::uint64_t, Error> free_space(const std::filesystem::path& folder);

// The downloads folder of this platform, if it has one.
std::optional<std::filesystem::path> default_cache_folder();

// Sweeps the default downloads folder; a missing or unusable folder is left alone.
void sweep_default_cache();

}  // namespace torvane::download
