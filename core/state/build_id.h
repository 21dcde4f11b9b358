// SPDX-License-Identifier: MIT
// The game's Steam build id: which build of the game Steam last put in the library, so that a
// game update can be told apart from a file check and a kept bundle matched to its build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace torvane::state {

// Steam's manifest of the game in a library's steamapps folder.
inline constexpr const char* game_manifest_name = "appmanifest_3551340.acf";

// The `buildid` of the game's manifest in the steamapps folder that holds `install_directory`;
// none when the folder is in no Steam library or the manifest cannot be read or has no id.
std::optional<std::string> game_build_id(const std::filesystem::path& install_directory);

}  // namespace torvane::state
