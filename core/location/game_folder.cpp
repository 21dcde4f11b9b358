// SPDX-License-Identifier: MIT
#include "core/location/game_folder.h"

#include <array>
#include <optional>

#include "core/support/files.h"
#include "core/support/text.h"

namespace torvane::location {
namespace fs = std::filesystem;
namespace {

// The game's folder in a Steam library, as the leading part of `install_directory` that
// ends in steamapps/common/Football Manager 26.
std::optional<fs::path> steam_game_folder_in(const fs::path& install_directory) {
  // Walks the normalised path one part at a time, growing `leading` and counting how many parts of
  // this tail have matched in a row. Empty parts, such as the one a trailing slash leaves, are
  // skipped.
  static const std::array<fs::path, 3> tail = {"steamapps", "common", "Football Manager 26"};
  fs::path leading;
  std::size_t matched = 0;
  for (const auto& part : install_directory.lexically_normal()) {
    if (part.empty()) continue;
    leading /= part;
    // A mismatch restarts the count, at 1 when the part is itself "steamapps". For
    // /x/steamapps/steamapps/common/Football Manager 26/data, the second "steamapps" keeps the
    // count at 1, so the folder up to "Football Manager 26" is returned.
    matched = part == tail[matched] ? matched + 1 : (part == tail[0] ? 1 : 0);
    if (matched == tail.size()) return leading;
  }
  return std::nullopt;
}

}  // namespace

std::string_view game_presence(const fs::path& install_directory) {
  return path_exists(install_directory) ? "found" : "missing";
}

std::expected<void, std::string> require_game_folder(const fs::path& install_directory) {
  const auto game = steam_game_folder_in(install_directory);
  // Passes when the path has no Steam game tail or when that folder exists; it fails only for a
  // Steam game folder that is absent.
  if (!game || path_exists(*game)) return {};
  return std::unexpected("Football Manager 26 was not found at " + path_text(*game) +
                         ". Nothing was changed.");
}

}  // namespace torvane::location
