#include "core/location/steam.h"

#include <algorithm>

#include "core/platform/platform.h"
#include "core/support/files.h"
#include "core/support/regex.h"
#include "core/support/text_file.h"

namespace torvane::location {
namespace fs = std::filesystem;
namespace {

// Four backslashes become two: pairs are taken left to right without overlap.
std::string undouble_backslashes(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    out.push_back(value[i]);
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
  }
  return out;
}

// Equal when their components are: a trailing or doubled separator and inner "."
// segments make no difference, while ".." is kept as written.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path) {
    if (part.empty() || (part == "." && !parts.empty())) continue;
    parts.push_back(part);
  }
  return parts;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return components(a) == components(b);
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
  if (!text) return std::unexpected("Failed to read libraryfolders.vdf: " + text.error());

  std::vector<fs::path> libraries;
  if (auto steam = find_steam_install_path()) libraries.push_back(std::move(*steam));

  const auto pattern = Pattern::compile(R"re("path"\s+"([^"]+)")re");
  if (!pattern) return std::unexpected("Failed to create regex: " + pattern.error());
  pattern->for_each_first_group(*text, [&](std::string_view value) {
    fs::path library = undouble_backslashes(value);
    const bool listed = std::ranges::any_of(
        libraries, [&](const fs::path& known) { return same_path(known, library); });
    if (!listed && path_exists(library)) libraries.push_back(std::move(library));
  });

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
