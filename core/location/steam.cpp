// SPDX-License-Identifier: MIT
#include "core/location/steam.h"

#include <string_view>
#include <unordered_set>

#include "core/location/key_values.h"
#include "core/platform/platform.h"
#include "core/support/errors.h"
#include "core/support/files.h"
#include "core/support/text_file.h"

namespace torvane::location {
namespace fs = std::filesystem;
namespace {

// Two paths are the same library when their canonical forms are equal: a trailing or
// doubled separator and inner "." segments make no difference, while ".." is kept as
// written.
std::string canonical_form(const fs::path& path) {
  fs::path canonical;
  bool first = true;
  for (const auto& part : path) {
    if (part.empty() || (part == "." && !first)) continue;
    canonical /= part;
    first = false;
  }
  return canonical.native();
}

// A path cannot hold a NUL byte: the system would see only the part before it, which
// may well exist.
bool can_name_a_file(std::string_view value) {
  return value.find('\0') == std::string_view::npos;
}

}  // namespace

fs::path game_asset_subpath() {
  return platform::current_places().game_asset_subpath;
}

std::optional<fs::path> find_steam_install_path() {
  const auto candidates = platform::current_places().steam_candidates;
  for (const fs::path& steam : candidates) {
    if (path_exists(steam / "steamapps" / "libraryfolders.vdf")) return steam;
  }
  for (const fs::path& steam : candidates) {
    if (path_exists(steam)) return steam;
  }
  return std::nullopt;
}

std::expected<std::vector<fs::path>, std::string> parse_libraryfolders(const fs::path& file) {
  const auto text = read_utf8_file(file);
  if (!text) return prefixed_error("Failed to read libraryfolders.vdf: ", text);

  std::vector<fs::path> libraries;
  std::unordered_set<std::string> listed;
  if (auto steam = find_steam_install_path()) {
    listed.insert(canonical_form(*steam));
    libraries.push_back(std::move(*steam));
  }

  const auto values = quoted_values(*text, "path");
  if (!values) return prefixed_error("Failed to create regex: ", values);
  for (const std::string& value : *values) {
    if (!can_name_a_file(value)) continue;
    fs::path library = value;
    std::string form = canonical_form(library);
    if (listed.contains(form) || !path_exists(library)) continue;
    listed.insert(std::move(form));
    libraries.push_back(std::move(library));
  }

  if (libraries.empty()) {
    return std::unexpected(std::string("No valid library paths found in libraryfolders.vdf"));
  }
  return libraries;
}

std::optional<fs::path> find_fm26_in_libraries(const std::vector<fs::path>& libraries) {
  for (const auto& library : libraries) {
    fs::path game = library / game_asset_subpath();
    if (path_exists(game)) return game;
  }
  return std::nullopt;
}

}  // namespace torvane::location
