// SPDX-License-Identifier: MIT
// Recognising a bundle file again: its metadata (size, modification time, inode) answers
// while nothing touched it; its content hash (XXH3-128) answers when something did.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace torvane::state {

struct FileIdentity {
  std::uint64_t size = 0;
  // Nanoseconds since the epoch: a copy made within the same second must still differ.
  std::int64_t mtime_ns = 0;
  // A replaced file gets a new inode even where size and time happen to be equal.
  std::uint64_t inode = 0;
  // 32 hex digits; absent where nothing needed the content read yet.
  std::optional<std::string> hash;

  bool operator==(const FileIdentity&) const = default;
};

// The metadata of the regular file at `file` (links followed); no hash, nothing read.
std::optional<FileIdentity> identify(const std::filesystem::path& file);

// XXH3-128 of the whole file, read in chunks; the error is the system's description.
std::expected<std::string, std::string> content_hash(const std::filesystem::path& file);

// Whether `file` holds the content `known` describes. Equal metadata answers at once and a
// different size answers no; otherwise the file is hashed, and without a known hash the
// answer is no.
bool holds(const std::filesystem::path& file, const FileIdentity& known);

}  // namespace torvane::state
