// SPDX-License-Identifier: MIT
#include "core/state/presence.h"

#include <algorithm>
#include <array>

#include "core/state/state_file.h"
#include "core/support/files.h"
#include "core/support/text.h"

namespace torvane::state {
namespace fs = std::filesystem;
namespace {

// The game counts as there when any of four paths exists: the bundle, its state file, the backup
// or the kept original. A folder left with only a backup still counts.
bool game_is_there(const fs::path& game_bundle) {
  const std::array signs = {game_bundle, state_file_of(game_bundle), backup_of(game_bundle),
                            kept_original_of(game_bundle)};
  return std::ranges::any_of(signs, [](const fs::path& sign) { return path_exists(sign); });
}

}  // namespace

std::string_view game_presence(const fs::path& game_bundle) {
  return game_is_there(game_bundle) ? "found" : "missing";
}

std::expected<void, Error> require_game(const fs::path& game_bundle) {
  if (game_is_there(game_bundle)) return {};
  // The message names the bundle's parent folder, not the bundle file.
  return std::unexpected("Football Manager 26 was not found at " +
                         path_text(game_bundle.parent_path()) + ". Nothing was changed.");
}

}  // namespace torvane::state
