// SPDX-License-Identifier: MIT
// Whether an install directory is the game's: its asset folder exists, and a folder Steam
// makes for the game is never made by anyone else.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace torvane::location {

// "found" when the game's asset folder exists, else "missing".
std::string_view game_presence(const std::filesystem::path& install_directory);

// Fails with "Football Manager 26 was not found at {path}. Nothing was changed." when the
// install directory lies under a steamapps/common/Football Manager 26 folder that does not
// exist: only Steam makes that folder, and one made by an install would pass for the game
// while the real one stays untouched. Any other install directory passes.
std::expected<void, std::string> require_game_folder(
    const std::filesystem::path& install_directory);

}  // namespace torvane::location
