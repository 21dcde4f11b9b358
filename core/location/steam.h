// SPDX-License-Identifier: MIT
// Steam library discovery: the Steam folder, its library list and the game's asset
// folder in those libraries. Read-only and silent; failures come back as values.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace torvane::location {

// The game's asset folder relative to a library, for the build Steam runs on this platform.
std::filesystem::path game_asset_subpath();

// Of the platform's Steam candidates, the first that holds steamapps/libraryfolders.vdf,
// else the first that exists: a leftover empty Steam folder must not hide the real one.
std::optional<std::filesystem::path> find_steam_install_path();

// The Steam folder (when it exists) followed by every existing `path` value of the
// file, without repeats.
std::expected<std::vector<std::filesystem::path>, std::string> parse_libraryfolders(
    const std::filesystem::path& file);

std::optional<std::filesystem::path> find_fm26_in_libraries(
    const std::vector<std::filesystem::path>& libraries);

}  // namespace torvane::location
