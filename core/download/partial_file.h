// SPDX-License-Identifier: MIT
// The file a download writes into: opened without following links, locked while the
// download runs so that no second download or sweep touches it, written through a buffer
// and hashed as the bytes go in.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/download/sha256.h"
#include "core/support/errors.h"
#include "core/support/stop.h"
#include "core/support/unique_fd.h"

namespace torvane::download {

class PartialFile {
 public:
  // Opens `path` (creating it with mode 600), keeping what it holds. When another
  // download holds `path`, a new file with a unique name beside it is used instead, and
  // shared() tells so.
  static std::expected<PartialFile, Error> open(const std::filesystem::path& path);

  PartialFile(PartialFile&&) noexcept = default;
  PartialFile& operator=(PartialFile&&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool shared() const { return shared_; }
  std::uint64_t size() const { return size_; }
  const Sha256& hash() const { return hash_; }

  // Reads what the file already holds into the hash, so that a resumed download is
  // checked as a whole. A large file takes seconds: the read ends early, with
  // hashing_stopped (of kind cancelled), once `stop` is requested.
  std::expected<void, Error> hash_existing(const StopToken& stop = {});
  // Empties the file and the hash, for a server that sends the whole body again.
  std::expected<void, Error> restart();
  std::expected<void, Error> write(std::span<const char> bytes);
  // Writes out the buffer and makes the content durable.
  std::expected<void, Error> flush();

 private:
  PartialFile(UniqueFd fd, std::filesystem::path path, bool shared, std::uint64_t size);
  std::expected<void, Error> write_all(std::span<const char> bytes);

  UniqueFd fd_;
  std::filesystem::path path_;
  bool shared_;
  std::uint64_t size_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  Sha256 hash_;
};

}  // namespace torvane::download
