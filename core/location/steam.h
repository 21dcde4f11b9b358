// SPDX-License-Identifier: MIT
// Steam library discovery: the Steam folders, their library lists and the game's asset
// folder in those libraries. Read-only and silent; failures come back as values.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::location {

// Football Manager 26's Steam app id, as Steam lists it in a library's `apps` block.
inline constexpr std::string_view game_app_id = "3551340";

struct Library {
  std::filesystem::path folder;
  // Steam's own list says the game is installed in this library: a copy found elsewhere is
  // a stale one.
  bool lists_game = false;

  bool operator==(const Library&) const = default;
};

// The game's asset folder relative to a library, for the build Steam runs on this platform.
std::filesystem::path game_asset_subpath();

// Of the platform's Steam candidates, the first that holds steamapps/libraryfolders.vdf,
// else the first that exists: a leftover empty Steam folder must not hide the real one.
std::optional<std::filesystem::path> find_steam_install_path();

// The library list file of every Steam candidate that has one, in candidate order; a
// folder reached through several candidates (~/.steam/steam is a link) counts once.
std::vector<std::filesystem::path> find_library_lists();

// The Steam folder (when it exists) followed by every existing library the file names,
// without repeats: the `path` values at any depth, and the numbered values of the flat
// pre-2021 form ("1" "/mnt/games"). A library whose `apps` block holds the game's app id
// is marked.
std::expected<std::vector<Library>, std::string> parse_libraryfolders(
    const std::filesystem::path& file);

// Appends the libraries of `more` that `into` lacks (compared by canonical path, so a
// link and its target are one library); a library either list marks stays marked.
void merge_libraries(std::vector<Library>& into, const std::vector<Library>& more);

// The game's asset folder in the first marked library that holds it, else in the first
// library that holds it.
std::optional<std::filesystem::path> find_fm26_in_libraries(const std::vector<Library>& libraries);

}  // namespace torvane::location
