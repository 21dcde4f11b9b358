// SPDX-License-Identifier: MIT
// Where a collection came from: a small record beside the bundle of a collection added
// from a web address, so that its server can later be asked whether it has a newer file.
// A record that cannot be read is set aside, and the collection simply has no origin.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/download/cache.h"
#include "core/support/errors.h"
#include "core/support/json.h"

namespace torvane::importer {

inline constexpr std::string_view origin_file_name = "origin.json";

// How much of a downloaded file's start `head_sha256` covers: enough to tell two versions
// of a bundle of the same size apart by their header and block table.
inline constexpr std::size_t origin_head_bytes = 64 * 1024;

struct Origin {
  std::string address;
  // The name the address gave the collection, whatever the user called it.
  std::string name;
  // When it was added, ISO 8601 in UTC.
  std::string added_at;
  // Size and SHA-256 of the file as it was downloaded (the archive, for a pack).
  std::uint64_t size = 0;
  std::string sha256;
  // SHA-256 of the file's first origin_head_bytes: a server that answers a conditional
  // request in full is checked against it without reading the rest of its answer.
  std::string head_sha256;
  // Which bundle of an archive with several was taken.
  std::optional<std::string> entry;
  download::Validators validators;
};

Json origin_json(const Origin& origin);

// `time` in the form of `added_at`: ISO 8601, UTC.
std::string utc_text(std::time_t time);

// The current time in the form of `added_at`.
std::string utc_now_text();

// SHA-256 (hex) of the first origin_head_bytes of `file`.
std::expected<std::string, Error> head_sha256_of(const std::filesystem::path& file);

// Writes the record into the collection folder `folder` (new name, flush, rename).
std::expected<void, Error> write_origin(const std::filesystem::path& folder, const Origin& origin);

// The record of the collection folder `folder`; nothing when it has none. A damaged record
// is moved aside to "origin.json.damaged".
std::optional<Origin> read_origin(const std::filesystem::path& folder);

}  // namespace torvane::importer
