// Steam library discovery: the Steam folder, its library list and the game's asset
// folder in those libraries. Read-only and silent; failures come back as values.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace torvane::location {

// steamapps/common/Football Manager 26/fm.app/.../aa/StandaloneOSX, inside a library.
std::filesystem::path game_asset_subpath();

// {home}/Library/Application Support/Steam when it exists.
std::optional<std::filesystem::path> find_steam_install_path();

// The Steam folder (when it exists) followed by every existing `path` value of the
// file, without repeats.
std::expected<std::vector<std::filesystem::path>, std::string> parse_libraryfolders(
    const std::filesystem::path& file);

std::optional<std::filesystem::path> find_fm26_in_libraries(
    const std::vector<std::filesystem::path>& libraries);

}  // namespace torvane::location
