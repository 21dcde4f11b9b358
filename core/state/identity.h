// SPDX-License-Identifier: MIT
// Recognising a bundle file again: its metadata (size, modification time, inode) answers
// while nothing touched it; its content hash (XXH3-128) answers when something did.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/support/errors.h"

namespace torvane::state {

struct FileIdentity {
  std::uint64_t size = 0;
  // Nanoseconds since the epoch: a copy made within the same second must still differ.
  std::int64_t mtime_ns = 0;
  // A replaced file gets a new inode even where size and time happen to be equal.
  std::uint64_t inode = 0;
  // Inodes repeat across file systems: a store on another disk may hold the same number.
  std::uint64_t device = 0;
  // 32 hex digits; absent where nothing needed the content read yet.
  std::optional<std::string> hash;

  bool operator==(const FileIdentity&) const = default;
};

// The metadata of the regular file at `file` (links followed); no hash, nothing read.
std::optional<FileIdentity> identify(const std::filesystem::path& file);

// XXH3-128 of the whole file, read in chunks; the error is the system's description.
std::expected<std::string, Error> content_hash(const std::filesystem::path& file);

// Whether two files hold the same bytes, read side by side: files that differ are told
// apart within their first chunk, where hashing would read both whole.
std::expected<bool, Error> same_bytes(const std::filesystem::path& a,
                                      const std::filesystem::path& b);

// The same file, untouched since `known` was taken: device, inode, size and modification
// time all equal. Says nothing about a copy with the same content.
bool unchanged(const FileIdentity& now, const FileIdentity& known);

}  // namespace torvane::state
